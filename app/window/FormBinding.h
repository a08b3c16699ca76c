// Binds the main window's logic (TForm1) to the Qt window's events: the
// form's handlers become the window's activation, close, button and link
// hooks. Used by the assembled window (MainWindow.h) and by the tests that
// build the window themselves.
#pragma once

#include "app/U_Tonwick.h"
#include "platform/qt/QtWindow.h"

namespace tonwick {

// User-interface thread. `Form` must outlive the hooks' use, i.e. live as
// long as `Window` can raise events.
inline void BindForm(vcl::TQtWindow& Window, TForm1& Form) {
    Window.OnActivate = [&Form] { Form.FormActivate(nullptr); };
    Window.OnClose = [&Form] { Form.FormClose(nullptr); };
    Window.OnStartClick = [&Form] { Form.StartBtnClick(nullptr); };
    Window.OnStopClick = [&Form] { Form.StopBtnClick(nullptr); };
    Window.OnStaticText1Click = [&Form] { Form.StaticText1Click(nullptr); };
}

}  // namespace tonwick
