// The window's log and copy: "Save log…" writes the CSV of every reading
// (app/ReadingStream.h, as the console's --format csv) into a file chosen
// with a file dialog, for as long as it is checked; Ctrl+C and the
// read-out's context menu copy the current reading as text ("440.0021 Hz ±
// 0.0003, A4 +0.01 cents").
//
// Built by TWindowExtras into the free area right of the memo (y 470 ..
// 520), fed by the reading source. User-interface thread only.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "app/BufferReading.h"
#include "app/window/WindowContext.h"

class QAction;
class QCheckBox;
class QLabel;

namespace tonwick {

class TLineOutput;
class TReadingStream;

class TReadingExport final : public QObject {
public:
    // Builds the controls into `context.Window`; every referenced object
    // outlives this one.
    explicit TReadingExport(const TWindowContext& context);
    ~TReadingExport() override;

    // Asks for the log file, starting at `suggested`; returns the chosen
    // path, or "" when the user cancels. A save-file dialog unless replaced
    // (tests choose without one).
    using TChooseFile = std::function<std::string(const std::string& suggested)>;
    void SetChooseFile(TChooseFile choose) { choose_ = std::move(choose); }

    // Each reading as the window's assembly hands it on: enables the copy,
    // and writes the reading to the log while there is one.
    void Take(const TBufferReading& reading);

    // Copies the current reading to the clipboard; false when there is none.
    bool CopyReading();

    // "Save log…", off at every start: checking it asks for the file (the
    // last one chosen is remembered in the settings) and starts the log;
    // unchecking it ends the log. A file that cannot be written unchecks it,
    // and so does a change of the tuning that needs other columns than the
    // log's header holds; any other change of the tuning is followed.
    QCheckBox* SaveLogBox() const { return saveLog_; }
    // Where the log goes, or why it stopped.
    QLabel* LogStatus() const { return status_; }
    // "Copy reading", Ctrl+C; enabled once there is a reading. Other views
    // of the reading may offer it in their menus.
    QAction* CopyAction() const { return copy_; }

protected:
    // Ctrl+C in the memo copies the memo's selection; with none, the reading.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StartLog();
    void StopLog(const std::string& why);

    TWindowContext context_;
    TChooseFile choose_;
    QCheckBox* saveLog_ = nullptr;
    QLabel* status_ = nullptr;
    QAction* copy_ = nullptr;
    std::unique_ptr<TLineOutput> out_;
    std::unique_ptr<TReadingStream> log_;
};

}  // namespace tonwick
