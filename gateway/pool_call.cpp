// One call of torvane: one pooling operator, run and destroyed.
#include <memory>

#include "gateway/calls.h"
#include "gateway/factory_mp3d.h"
#include "gateway/report_failure.h"

void torvane_pool_call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  run_and_report([&] {
    factory_mp3d_homebrew factory;
    std::unique_ptr<maxpool3d> op(factory.parse_and_create(nlhs, plhs, nrhs, prhs));
    // Outputs are stored only after the pass has returned.
    if (op->call_type == FPROP) {
      op->fprop();
      plhs[0] = op->Y.get_pa();
      plhs[1] = op->ind.get_pa();
    } else {
      op->bprop();
      plhs[0] = op->dX.get_pa();
    }
  });
}
