// The crash and error reporter's start-up in the core.
#pragma once

class TVLX_PIG {
 public:
  // The out-of-process crash-dump server.
  static bool InitBreakpadServer();
  // The crash handler; with use_crash_server, dumps go through the server.
  static bool InitBreakpadClient(bool use_crash_server);
};
