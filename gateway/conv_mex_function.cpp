// The entry point of torvane_conv: one call, one convolution operator.
#include <memory>

#include "array/mex_api.h"
#include "conv/factory_conv3d.h"
#include "gateway/report_failure.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  run_and_report([&] {
    std::unique_ptr<conv3d> op(factory_conv3d::parse_and_create(nlhs, plhs, nrhs, prhs));
    // Outputs are stored only after the pass has returned.
    if (op->call_type == FPROP) {
      op->fprop();
      plhs[0] = op->Y.get_pa();
    } else {
      op->bprop();
      plhs[0] = op->dX.get_pa();
      plhs[1] = op->dF.get_pa();
      plhs[2] = op->dB.get_pa();
    }
  });
}
