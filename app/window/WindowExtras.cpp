// The window's added controls. See WindowExtras.h.
#include "WindowExtras.h"

#include "ReadingPanel.h"

namespace tonwick {

TWindowExtras::TWindowExtras(const TWindowContext& context)
    : context_(context), reading_(std::make_unique<TReadingPanel>(context_)) {}

TWindowExtras::~TWindowExtras() = default;

}  // namespace tonwick
