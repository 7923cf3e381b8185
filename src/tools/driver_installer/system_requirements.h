// Whether this system can run an indirect display driver.
#pragma once

// 0, or 2000 when Windows is older than 10.0 build 15063 or an attached
// display adapter's driver is older than WDDM 2.0.
int CheckSystemRequirements();
