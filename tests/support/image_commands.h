#pragma once
// The two runners of the end-to-end tests over an image named "img" in a
// scratch directory: a shell command that makes or inspects it with real
// tools, and the built velk with drive C: mapped to it.
#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace velk::test {

// `command` under /bin/sh in `dir`, with mtools' geometry check off; a
// non-empty `locale` is set as LC_ALL (names that mtools writes as UTF-8).
ProcessResult shell_in(const TempDir& dir, const std::string& command, const std::string& locale = "");

// The built velk in `dir`, drive C: the image "img" there, 80 columns.
ProcessResult velk_on_img(const TempDir& dir, const std::vector<std::string>& args);

}  // namespace velk::test
