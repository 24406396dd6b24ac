#pragma once
// Where a drive's journal lives. An image file keeps it beside itself, on
// the same file system, so it goes where the image goes; a block device
// keeps it in the user's persistent state directory, named after the
// device's identity, since /dev and the volatile /run and /tmp would lose it
// exactly when it is needed.
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace velk {

// $XDG_STATE_HOME/velk, else $HOME/.local/state/velk (no trailing slash).
// A relative XDG_STATE_HOME is ignored, as the XDG rules say. Empty with
// `why` when neither gives an absolute directory. `base`, when given, is set
// to the directory it lies in (XDG_STATE_HOME or HOME), which velk never
// creates.
std::string journal_state_directory(Environment& env, std::string& why, std::string* base = nullptr);

// `volume_base` is the volume's byte offset in its image or device. It is part
// of the name whenever it is not 0, so that the volumes of one disk (a
// partition, PATH@@OFFSET) keep apart journals, while PATH and PATH@@0,
// the same volume, share one.
std::string journal_file_name(const std::string& stem, uint64_t volume_base);

// For an image file: `<dir>/<name>[.<offset>].velk-journal` beside the
// image's real path (symlinks resolved, so two names of one image share a
// journal). Empty with `why` when the path cannot be resolved.
std::string image_journal_path(const std::string& image, uint64_t volume_base, std::string& why);

// The name of the link in `by_id_dir` (normally /dev/disk/by-id) that
// resolves to `device`, the first in name order when several do; empty when
// none does.
std::string stable_device_name(const std::string& by_id_dir, const std::string& device);

// The stem for a block device: its stable name when it has one, else
// "dev-<major>:<minor>-<size>" (the size in bytes keeps apart two devices
// that take the same numbers on another day).
std::string device_journal_stem(const std::string& stable_name, uint32_t major, uint32_t minor,
                                uint64_t size_bytes);

// The journal of the volume that a drive mapping names: `path` is the image
// file or block device, `has_offset` and `offset` as in PATH@@OFFSET. Without
// an offset the volume is looked for as a run does (bare or in an MBR
// partition). Reads only; takes no lock. Empty with `why` when the path is
// neither an image file nor a block device, holds no volume, or a block
// device's state directory is unknown; then `no_state_directory`, when
// given, is set.
std::string volume_journal_path(const std::string& path, bool has_offset, uint64_t offset,
                                Environment& env, std::string& why, bool* no_state_directory = nullptr);

}  // namespace velk
