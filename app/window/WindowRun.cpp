// The window front-end's run. See WindowRun.h.
#include "app/window/WindowRun.h"

#include <QApplication>

#include <string>
#include <utility>
#include <vector>

#include "app/ErrorLine.h"
#include "app/window/MainWindow.h"
#include "platform/qt/Display.h"
#include "platform/qt/QtWindow.h"

namespace tonwick {

// A platform or display named among Qt's options goes into the environment first, so that the
// display check and Qt act on the same choice; only then are the QApplication and the window
// built.
int RunWindow(char* program, const TRunRequest& request) {
    const TOptions& options = request.commandLine;
    for (const auto& [option, variable] : {std::pair{"platform", "QT_QPA_PLATFORM"}, std::pair{"display", "DISPLAY"}})
        if (const std::string value = QtOptionValue(options.QtArguments, option); !value.empty())
            qputenv(variable, QByteArray::fromStdString(value));
    // QApplication keeps referring to the count and the argument strings, so these locals must
    // outlive it.
    std::vector<std::string> words = options.QtArguments;
    std::vector<char*> qtArgv{program};
    for (std::string& word : words) qtArgv.push_back(word.data());
    qtArgv.push_back(nullptr);
    // The closing null is not counted: two Qt words make four entries and a count of 3.
    int qtArgc = static_cast<int>(qtArgv.size()) - 1;
    std::string why;
    if (!platform::CanOpenDisplay(&why)) {
        ErrorLine("cannot open a window: " + why + "; use 'tonwick --console' to run in the terminal");
        return 1;
    }
    vcl::SetApplicationIdentity();
    QApplication app(qtArgc, qtArgv.data());
    TMainWindow window(request);
    window.PlaceOnScreens();
    window.Window().show();
    return app.exec();
}

}  // namespace tonwick
