// The window's added controls. See WindowExtras.h.
#include "app/window/WindowExtras.h"

#include "app/window/InputSelector.h"
#include "app/window/PlotViews.h"
#include "app/window/ReadingExport.h"
#include "app/window/ReadingPanel.h"

namespace tonwick {

TWindowExtras::TWindowExtras(const TWindowContext& context)
    : context_(context),
      inputSelector_(std::make_unique<TInputSelector>(context_)),
      reading_(std::make_unique<TReadingPanel>(context_)),
      readingExport_(std::make_unique<TReadingExport>(context_)),
      plots_(std::make_unique<TPlotPanel>(context_)) {
    // The clock correction in force is the chosen input's.
    reading_->SetInputName(inputSelector_->InputName());
    if (!context_.FromFile) context_.Instrument.SetInputName(inputSelector_->InputName());
    inputSelector_->OnInputChanged = [this](const std::string& name) {
        reading_->SetInputName(name);
        if (!context_.FromFile) context_.Instrument.SetInputName(name);
    };
}

TWindowExtras::~TWindowExtras() = default;

}  // namespace tonwick
