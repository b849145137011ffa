function figure_handle = offscreen_figure(what)
% An invisible figure drawn by gnuplot, which plots without a display; []
% with a message where gnuplot is missing (the rest of a demo does not
% need it). what names the picture in that message.
figure_handle = [];
if ~any(strcmp(available_graphics_toolkits(), 'gnuplot')) || system('gnuplot --version > /dev/null 2>&1') ~= 0
  fprintf('No gnuplot here: %s is not plotted.\n', what);
  return;
end
warning('off', 'Octave:gnuplot-graphics');  % gnuplot is what draws off-screen here
graphics_toolkit('gnuplot');
figure_handle = figure('visible', 'off');
end
