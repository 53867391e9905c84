// A compile check, no test: the headers the window's Qt side includes must not collide with Qt's
// keyword macros (a header that reaches the service's emit() would not compile in a Qt source).
#define emit
#define signals public
#define slots
#define foreach for

#include "ui_controller/calibration_results.h"
#include "ui_controller/camera_results.h"
#include "ui_controller/manual_editor.h"
#include "ui_controller/mode_choices.h"
#include "ui_controller/results.h"
#include "ui_controller/status_updates.h"
#include "ui_controller/ui_command.h"
#include "ui_controller/ui_worker.h"
#include "ui_controller/window_handlers.h"
#include "ui_controller/window_port.h"
