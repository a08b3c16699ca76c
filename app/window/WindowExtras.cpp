// The window's added controls. See WindowExtras.h.
#include "WindowExtras.h"

#include "InputSelector.h"

namespace tonwick {

TWindowExtras::TWindowExtras(const TWindowContext& context)
    : context_(context), inputSelector_(std::make_unique<TInputSelector>(context_)) {}

TWindowExtras::~TWindowExtras() = default;

}  // namespace tonwick
