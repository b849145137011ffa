/*
 * Turns the host's argument list into a convolution operator ready to run. The number of outputs
 * picks the pass and where the options begin; arrays, options and checks all gather in one local
 * conv3d, from which the chosen implementation is built. Checks run before that construction, so a
 * refused call throws without having made an operator. The caller then runs the pass that
 * call_type names.
 */
#include "gateway/factory_conv3d.h"

#include <memory>

#include "array/size_limits.h"
#include "conv/conv3d_blas_cpu.h"
#include "conv/conv3d_blas_gpu.h"
#include "conv/conv3d_blas_gpu_fc.h"
#include "conv/conv3d_ex.h"
#include "conv/conv_refusals.h"
#include "gateway/input_checks.h"
#include "gateway/options.h"

conv3d* factory_conv3d::parse_and_create(int nlhs, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[],
                                         bool transposed) {
  conv3d local;  // released on every way out, with its mxGPUArrays
  local.transposed = transposed;
  int first;
  // The pass follows from the outputs asked for, not from the inputs: one means forward, three
  // mean backward, and any other number, 0 included, is refused below.
  if (nlhs == 1) {
    if (nrhs < 3) throw conv3d_ex("Too few input arguments for fprop(). At least three: X, F, B.");
    local.X.set_pa(prhs[0]);
    local.F.set_pa(prhs[1]);
    local.B.set_pa(prhs[2]);
    for (const dev_array_t* a : {&local.X, &local.F, &local.B}) {
      if (a->get_class_id() != mxSINGLE_CLASS) {
        throw conv3d_ex(
            "The first three arguments X, F, B should be all SINGLE type,"
            "be all gpuArray or be all mxArray.\n");
      }
    }
    local.call_type = FPROP;
    // Index of the first option name; the backward pass has dZdY at 3, so its options start at 4.
    first = 3;
  } else if (nlhs == 3) {
    if (nrhs < 4) throw conv3d_ex("Too few input arguments for bprop(). At least four: X, F, B, dZdY.");
    local.X.set_pa(prhs[0]);
    local.F.set_pa(prhs[1]);
    local.B.set_pa(prhs[2]);
    local.dY.set_pa(prhs[3]);
    for (const dev_array_t* a : {&local.X, &local.F, &local.B, &local.dY}) {
      if (a->get_class_id() != mxSINGLE_CLASS) {
        throw conv3d_ex(
            "The first four arguments X, F, B, dZdY should be SINGLE type,"
            "be all gpuArray or be all mxArray.\n");
      }
    }
    local.call_type = BPROP;
    first = 4;
  } else {
    throw conv3d_ex(
        "Unrecognized way of calling.The output should be either Y (fprop) or [dX,dF,dB] (bprop). \n");
  }

  // Device agreement comes first, as the choice of implementation below looks at X alone.
  check_same_dev(local);
  if (const char* why = data_inputs_refusal({&local.X, &local.F}, {&local.B, &local.dY})) throw conv3d_ex(why);
  parse_options(local, first, nrhs, prhs);
  // Must precede the loop below, which would otherwise turn an invalid dilation of 0 into 1 for a
  // one-tap filter and let it pass.
  check_stride(local);
  // Along a filter of one tap (or none) the dilation changes nothing; as 1
  // it cannot reach the passes' arithmetic however large it was given.
  for (int i = 0; i < 3; ++i) {
    if (local.F.get_size(i) <= 1) local.dilation[i] = 1;
  }

  std::unique_ptr<conv3d> op;
  if (local.X.get_dev() == DEV_GPU) {
    // Asked only now, when the arrays and options are all in local.
    if (local.is_fully_connected()) {
      op = std::make_unique<conv3d_blas_gpu_fc>(local);
    } else {
      op = std::make_unique<conv3d_blas_gpu>(local);
    }
  } else {
    op = std::make_unique<conv3d_blas_cpu>(local);
  }
  // Ownership passes to the caller, which has to delete the operator; until here op frees it if
  // anything throws.
  return op.release();
}

void factory_conv3d::check_same_dev(const conv3d& op) {
  const dev_type d = op.X.get_dev();
  if (op.F.get_dev() != d || op.B.get_dev() != d) {
    throw conv3d_ex("In fprop(), X, F, B must be all gpuArray or mxArray.\n");
  }
  // In the forward pass dY was never set, so its null array is skipped rather than compared.
  if (op.dY.get_pa() != nullptr && op.dY.get_dev() != d) {
    throw conv3d_ex("In bprop(), X, F, B, dZdY must be all gpuArray or mxArray.\n");
  }
}

void factory_conv3d::parse_options(conv3d& op, int first, int nrhs, const mxArray* prhs[]) {
  // Callers have checked that nrhs is at least first. With X, F, B, a name and a value, nrhs is 5
  // and first 3, which leaves one pair; an even remainder also keeps prhs[i + 1] within the list.
  if ((nrhs - first) % 2 != 0) throw conv3d_ex("Imbalanced option/value pairs.");
  for (int i = first; i < nrhs; i += 2) {
    if (option_name_equals(prhs[i], "stride")) {
      set_stride(op, prhs[i + 1]);
    } else if (option_name_equals(prhs[i], "pad")) {
      set_pad(op, prhs[i + 1]);
    } else if (option_name_equals(prhs[i], "dilation")) {
      set_dilation(op, prhs[i + 1]);
    } else if (op.transposed && option_name_equals(prhs[i], "outsize")) {
      set_outsize(op, prhs[i + 1]);
    } else {
      throw conv3d_ex("Unrecognized option/value pairs.");
    }
  }
}

void factory_conv3d::set_stride(conv3d& op, const mxArray* value) {
  // setCArray reports by its result whether the value's length suits the option, and the setters
  // turn a refusal into the option's own message.
  if (!setCArray(value, op.stride)) throw conv3d_ex("The length of option stride should be either 1 or 3.");
}

void factory_conv3d::set_pad(conv3d& op, const mxArray* value) {
  if (!setCArray(value, op.pad)) throw conv3d_ex("The length of option pad should be either 1 or 6.");
}

void factory_conv3d::set_dilation(conv3d& op, const mxArray* value) {
  if (!setCArray(value, op.dilation)) throw conv3d_ex(torvane::kDilationLength);
}

void factory_conv3d::set_outsize(conv3d& op, const mxArray* value) {
  if (!setCArray(value, op.outsize)) throw conv3d_ex(torvane::kOutsizeLength);
  // Reached only once the value is accepted, so the flag tells a given outsize from the field's
  // initial content.
  op.outsize_given = true;
}

// Every output size divides by the stride; a dilation of 0 would fold
// the filter's taps onto one element.
void factory_conv3d::check_stride(const conv3d& op) {
  for (std::uint64_t s : op.stride) {
    if (s == 0) throw conv3d_ex(torvane::kStrideBelowOne);
  }
  for (std::uint64_t d : op.dilation) {
    if (d == 0) throw conv3d_ex(torvane::kDilationBelowOne);
  }
}
