// Unloading a library whose thread pool has workers: dlclose runs the
// pool's static destructor, which stops and joins every worker, so that
// no thread is left to run code of the unmapped file.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The pool's workers among the process's threads, by the name they give
// themselves.
int workers_of_process() {
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "torvane-worker") ++n;
  }
  closedir(d);
  return n;
}

TEST(Unload, TheWorkersEndWithTheLibrary) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    void* lib = dlopen(TORVANE_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto run = reinterpret_cast<int (*)(int)>(dlsym(lib, "unload_probe_run"));
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run(6), 1000);
    EXPECT_EQ(workers_of_process(), 5);
    EXPECT_EQ(run(3), 1000);
    EXPECT_EQ(dlclose(lib), 0);
    EXPECT_EQ(dlopen(TORVANE_UNLOAD_PROBE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    EXPECT_EQ(workers_of_process(), 0);
  }
}

}  // namespace
