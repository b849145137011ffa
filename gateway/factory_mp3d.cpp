/*
 * One call's arguments become a pooling operator here: the output count picks the direction, the
 * data inputs are checked, and what follows them is read as name/value options. The results
 * collect in a maxpool3d on the stack, and the CPU or GPU operator is built from it on the heap
 * only after the pool, pad and stride checks pass. Those checks wait until all options are read,
 * because pad is judged against pool and the pairs may come in any order.
 */
#include "gateway/factory_mp3d.h"

#include <memory>

#include "array/size_limits.h"
#include "gateway/input_checks.h"
#include "gateway/options.h"
#include "pool/maxpool3d_cpu.h"
#include "pool/maxpool3d_gpu.h"
#include "pool/mp3d_ex.h"

namespace {

const char* const kDeprecatedForm =
    "For bprop(), the calling method with 2 args:\n"
    "[...] = torvane(dzdY, ind, ...)\n"
    "is deprecated, because this could cause ambiguity when inferring input X size.\n"
    "Use the new one to specify the size for input X (or dzdX) explicitly:\n"
    "[...] = torvane(dzdY, ind, szX,...)\n";

const char* const kBadBackward =
    "For bprop(): there should be at least 3 arguments, dzdY, ind.\n"
    "The dzdY must be SINGLE, the max index ind must be int32,"
    "they should be both gpuArray or be both mxArray.\n";

}  // namespace

maxpool3d* factory_mp3d_homebrew::parse_and_create(int nlhs, mxArray* /*plhs*/[], int nrhs,
                                                   const mxArray* prhs[]) {
  if (nrhs < 1) throw mp3d_ex("Too few input arguments.");

  maxpool3d local;  // released on every way out, with its mxGPUArrays
  dev_type dev;
  int start;
  // The output count alone selects the direction, so a call that requests no output matches
  // neither branch and throws.
  if (nlhs == 2) {
    local.X.set_pa(prhs[0]);
    dev = local.X.get_dev();
    if (local.X.get_class_id() != mxSINGLE_CLASS) {
      throw mp3d_ex(
          "For fprop(), there should be at least one input, X, of SINGLE type,"
          "be all gpuArray or be all mxArray.\n");
    }
    // X is passed as a volume, so its extent is tested too; dY and ind below are passed as others
    // and tested for complexity only.
    if (const char* why = data_inputs_refusal({&local.X}, {})) throw mp3d_ex(why);
    local.call_type = FPROP;
    start = 1;
  } else if (nlhs == 1) {
    local.dY.set_pa(prhs[0]);
    if (nrhs < 2) throw mp3d_ex(kBadBackward);
    local.ind.set_pa(prhs[1]);
    dev = local.dY.get_dev();
    if (local.dY.get_class_id() != mxSINGLE_CLASS || local.ind.get_class_id() != mxINT32_CLASS) {
      throw mp3d_ex(kBadBackward);
    }
    if (const char* why = data_inputs_refusal({}, {&local.dY, &local.ind})) throw mp3d_ex(why);
    local.call_type = BPROP;
    start = read_size_argument(local, nrhs, prhs);
  } else {
    throw mp3d_ex(
        "Unrecognized arguments/way of calling. The output should be either [Y, ind] (fprop) or "
        "ind (bprop). ");
  }

  parse_options(local, start, nrhs, prhs);
  check_pad_pool(local);
  check_stride(local);

  // Holds the new operator until release() hands it to the caller.
  std::unique_ptr<maxpool3d> op;
  if (dev == DEV_GPU) {
    op = std::make_unique<maxpool3d_gpu>(local);
  } else {
    op = std::make_unique<maxpool3d_cpu>(local);
  }
  return op.release();
}

// Returns the index of the first option. A char third argument is taken as an option name, so
// options start at 2 and no dX is created here; with szX they start at 3.
int factory_mp3d_homebrew::read_size_argument(maxpool3d& op, int nrhs, const mxArray* prhs[]) const {
  if (nrhs < 3 || mxIsChar(prhs[2])) {
    mexWarnMsgTxt(kDeprecatedForm);
    return 2;
  }
  const mxArray* szX = prhs[2];
  const double* values = option_doubles(szX);
  const std::size_t n = mxGetNumberOfElements(szX);
  if (n > 5 || n < 3) throw mp3d_ex("The third argument must be: 3 <= numel(szX) <= 5.\n");
  // Sizes that szX leaves out stay 1: [10 12 8] gives {10, 12, 8, 1, 1}.
  dims5_t dims = {1, 1, 1, 1, 1};
  for (std::size_t i = 0; i < n; ++i) dims[i] = double_to_u64(values[i]);
  check_element_count(dims);
  op.create_dX(dims);
  return 3;
}

void factory_mp3d_homebrew::parse_options(maxpool3d& op, int start, int nrhs, const mxArray* prhs[]) const {
  // An even remainder guarantees that prhs[i + 1] exists for each name. When a name is repeated,
  // the later value overwrites the earlier one.
  if ((nrhs - start) % 2 != 0) throw mp3d_ex("Imbalanced option/value pairs.");
  for (int i = start; i < nrhs; i += 2) {
    const mxArray* name = prhs[i];
    const mxArray* value = prhs[i + 1];
    if (option_name_equals(name, "pool")) {
      set_pool(op, value);
    } else if (option_name_equals(name, "stride")) {
      set_stride(op, value);
    } else if (option_name_equals(name, "pad")) {
      set_pad(op, value);
    } else {
      throw mp3d_ex("Unrecognized option/value pairs.");
    }
  }
}

void factory_mp3d_homebrew::set_pool(maxpool3d& op, const mxArray* value) const {
  if (!setCArray(value, op.pool)) throw mp3d_ex("The length of option pool must be 1 or 3.");
}

void factory_mp3d_homebrew::set_stride(maxpool3d& op, const mxArray* value) const {
  if (!setCArray(value, op.stride)) throw mp3d_ex("The length of option stride must be 1 or 3.");
}

// Values pair up as lower, higher for each dimension in turn; a single value fills all six.
void factory_mp3d_homebrew::set_pad(maxpool3d& op, const mxArray* value) const {
  if (!setCArray(value, op.pad)) throw mp3d_ex("The length of option pad must be 1 or 6.");
}

void factory_mp3d_homebrew::check_pad_pool(const maxpool3d& op) const {
  for (int d = 0; d < 3; ++d) {
    const std::uint64_t lo = op.pad[2 * d];
    // With pool 3, pads 1 and 1 pass since 1 < 3 - 1, while 2 and 1 throw since 1 >= 3 - 2. The
    // first test keeps the subtraction from wrapping, and it also refuses a pool of 0.
    const std::uint64_t hi = op.pad[2 * d + 1];
    // lo + hi >= pool, written so that the sum cannot wrap around.
    if (lo >= op.pool[d] || hi >= op.pool[d] - lo) {
      throw mp3d_ex("Pool size must be strictly larger than (sum of lower, higher) pad size.");
    }
  }
}

void factory_mp3d_homebrew::check_stride(const maxpool3d& op) const {
  for (std::uint64_t s : op.stride) {
    // Conversion has already truncated the value, so a stride of 0.5 arrives as 0 and is refused.
    if (s == 0) throw mp3d_ex(torvane::kStrideBelowOne);
  }
}
