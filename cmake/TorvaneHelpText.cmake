# torvane_help_header(M_FILE HEADER NAME): writes HEADER, which defines the
# string constant NAME holding the help text of M_FILE as Octave reads it
# from the .m file: the leading comment block with each line's comment
# signs taken off. An Octave-native module carries its help text in
# itself (DEFUN_DLD), a MEX file has it read from the .m file beside it;
# both show the same text. Usable from a project and from a script.
function(torvane_help_header m_file header name)
  file(READ "${m_file}" text)
  string(REGEX MATCH "^(%[^\n]*\n)+" block "${text}")
  string(REGEX REPLACE "(^|\n)%+" "\\1" block "${block}")
  set(content "// Written from ${name}'s help text by TorvaneHelpText.cmake.\n#pragma once\n\n")
  string(APPEND content "constexpr const char* ${name} = R\"torvane_help(${block})torvane_help\";\n")
  if(EXISTS "${header}")
    file(READ "${header}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${header}" "${content}")
endfunction()
