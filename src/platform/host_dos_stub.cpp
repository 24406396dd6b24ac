// Placeholder until this piece is built; replaced, not extended.
#include "platform/host_dos.h"

namespace velk {

struct HostDos::Impl {};
HostDos::HostDos(Environment&) {}
HostDos::~HostDos() = default;
int HostDos::major_version() { return 6; }
uint8_t HostDos::current_drive() { return 2; }
void HostDos::map_drive(char, const std::string&) {}
void HostDos::set_read_only(bool) {}
// The vector is left as it came and last_error stays empty, so a caller learns only that the drive
// did not open.
bool HostDos::get_dpb(uint8_t, std::vector<uint8_t>&) { return false; }
std::string HostDos::last_error() const { return {}; }
// Fails before touching the buffer, so its contents mean nothing after the -1.
int HostDos::abs_read(uint8_t, uint32_t, uint16_t, uint8_t*) { return -1; }
int HostDos::abs_write(uint8_t, uint32_t, uint16_t, const uint8_t*) { return -1; }
void HostDos::disk_reset() {}

}  // namespace velk
