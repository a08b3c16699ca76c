// The window's added controls. See WindowExtras.h.
#include "WindowExtras.h"

#include "ReadingExport.h"

namespace tonwick {

TWindowExtras::TWindowExtras(const TWindowContext& context)
    : context_(context), readingExport_(std::make_unique<TReadingExport>(context)) {}

TWindowExtras::~TWindowExtras() = default;

}  // namespace tonwick
