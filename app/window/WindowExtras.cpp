// The window's added controls. See WindowExtras.h.
#include "WindowExtras.h"

#include "PlotViews.h"

namespace tonwick {

TWindowExtras::TWindowExtras(const TWindowContext& context)
    : context_(context), plots_(std::make_unique<TPlotPanel>(context)) {}

TWindowExtras::~TWindowExtras() = default;

}  // namespace tonwick
