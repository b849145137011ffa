// One call of torvane_conv or torvane_convt: one convolution operator, run
// and destroyed.
#include <memory>

#include "gateway/calls.h"
#include "gateway/factory_conv3d.h"
#include "gateway/report_failure.h"

namespace {

void run_conv(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], bool transposed) {
  run_and_report([&] {
    std::unique_ptr<conv3d> op(factory_conv3d::parse_and_create(nlhs, plhs, nrhs, prhs, transposed));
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

}  // namespace

void torvane_conv_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  run_conv(nlhs, plhs, nrhs, prhs, false);
}

void torvane_convt_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  run_conv(nlhs, plhs, nrhs, prhs, true);
}
