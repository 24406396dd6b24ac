#include "plan/analysis.h"
#include "plan/plan.h"
#include "text/format.h"

namespace velk {

// The texts are the program's own, spelling included; each begins with a
// newline that ends the progress line.
const std::array<const char*, 9> analysis_msgs{
    "\nBad FAT ID.\n",
    "\nSubdir is not found. \n",
    "\nDuplicate %u\n",
    "\nMissing cluster exists.\n",
    "\nIrregal FAT chain.\n",
    "\nIrregal FAT %04X = %04X\n",
    "\nIrregal directory entry exists.\n",
    "\nDirectory entry is not found.\n",
    "\nMovable cluster is not found .\n",
};

int fail_analysis(RunContext& ctx, int k, unsigned a, unsigned b) {
    // Messages without conversions ignore the surplus arguments, as printf does.
    ctx.host.console.out(strfmt(analysis_msgs[static_cast<size_t>(k)], a, b));
    ctx.host.console.err("\n");
    return -1;
}

}  // namespace velk
