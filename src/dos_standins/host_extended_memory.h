#pragma once
// Builds the expanded memory manager and the XMS driver of a run from the
// environment: VELK_EMS_PAGES (free 16 KB pages, default 2048) and
// VELK_XMS_KB (largest free block in KB, default 65535), each `none` for no
// manager or driver at all.
#include <memory>
#include <string>

#include "dos_standins/ems_manager.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "dos_standins/xms_driver.h"

namespace velk {

// Null with `status` ok when the setting is `none`; null with `status`
// failed (one line, no newline) when the value is not understood.
std::unique_ptr<EmsManager> make_host_ems(Environment& env, Status& status);
std::unique_ptr<XmsDriver> make_host_xms(Environment& env, Status& status);

}  // namespace velk
