// Tavolinex_log_grabber: gathers logs and a system report into one zip.
//   Tavolinex_log_grabber [-msinfo]
#include <string>
#include <vector>

#include "tools/log_collector/log_grabber_app.h"

int main(int argc, char** argv) {
  CLogGgrabberApp app;
  return app.InitInstance(std::vector<std::string>(argv + 1, argv + argc));
}
