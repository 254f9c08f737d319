#include "OtherUser.h"

#include <unistd.h>

namespace TestSupport {

OtherUserRun RunAsNobody(const std::string& program, const std::vector<std::string>& args) {
  OtherUserRun run;
  const std::string setpriv = NF_SETPRIV;
  if (setpriv.empty() || ::access(setpriv.c_str(), X_OK) != 0) {
    run.refusal = "setpriv (util-linux) is not installed";
    return run;
  }
  std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", program};
  all.insert(all.end(), args.begin(), args.end());
  run.result = RunChild(setpriv, all);
  // setpriv says so itself when it may not change the user (not root) or cannot start the program.
  if (!run.result.exited || run.result.err.rfind("setpriv:", 0) == 0) {
    run.refusal = "setpriv cannot run it as nobody: " + run.result.err;
    return run;
  }
  run.ran = true;
  return run;
}

}  // namespace TestSupport
