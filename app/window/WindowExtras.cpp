// The window's added controls. See WindowExtras.h.
#include "WindowExtras.h"

namespace tonwick {

TWindowExtras::TWindowExtras(const TWindowContext& context) : context_(context) {}

TWindowExtras::~TWindowExtras() = default;

}  // namespace tonwick
