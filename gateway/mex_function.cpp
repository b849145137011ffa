// The module's entry point: one call of torvane, one pooling operator.
#include <exception>
#include <memory>
#include <string>

#include "array/mex_api.h"
#include "gateway/factory_mp3d.h"

namespace {

// Runs the call; returns normally or throws. Outputs are stored only after
// the pass has returned.
void run_pooling(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  factory_mp3d_homebrew factory;
  std::unique_ptr<maxpool3d> op(factory.parse_and_create(nlhs, plhs, nrhs, prhs));
  if (op->call_type == FPROP) {
    op->fprop();
    plhs[0] = op->Y.get_pa();
    plhs[1] = op->ind.get_pa();
  } else {
    op->bprop();
    plhs[0] = op->dX.get_pa();
  }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // No exception may leave this function other than the host's own error
  // raised by mexErrMsgTxt, which is therefore called only here, after
  // every object of the call has been destroyed.
  std::string failure;
  try {
    run_pooling(nlhs, plhs, nrhs, prhs);
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "Unexpected internal error.";
  }
  mexErrMsgTxt(failure.c_str());
}
