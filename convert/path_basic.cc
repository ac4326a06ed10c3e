// The conversion loop on what every machine of the architecture has.
#include "convert/cells.h"
#include "convert/vecpath.h"
#include "scan/basic.h"

namespace basic {
#include "convert/loop.h"
} // namespace basic

static bool always() { return true; }
extern const vecpath basicpath = basic::makepath(basic::vec::name, always);
