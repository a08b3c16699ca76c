// The window's log and copy. See ReadingExport.h.
#include "app/window/ReadingExport.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStandardPaths>

#include "app/ReadingSource.h"
#include "app/ReadingStream.h"

namespace tonwick {
namespace {

// Places in the free area right of the memo, below the reading panel.
constexpr QRect SaveLogGeometry{584, 472, 160, 20};
// Starts 4 pixels under the check box, which ends at 492.
constexpr QRect LogStatusGeometry{584, 496, 336, 20};

// Held as UTF-8 because of the ellipsis, so it has to be turned into a QString with fromUtf8.
constexpr const char* TextSaveLog = "Save log\u2026";
constexpr const char* TextCopyReading = "Copy reading";
constexpr const char* TextSaveLogTitle = "Save log";
constexpr const char* TextCsvFilter = "CSV files (*.csv);;All files (*)";
constexpr const char* DefaultLogName = "tonwick-log.csv";
// A log's columns are fixed by its header.
constexpr const char* TextTuningChanged = "tuning changed; start a new log";

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// Returns an empty string when the user cancels, which StartLog takes as no choice made.
std::string SaveFileDialog(QWidget* parent, const std::string& suggested) {
    return QFileDialog::getSaveFileName(parent, QString::fromUtf8(TextSaveLogTitle), Utf8(suggested),
                                        QString::fromUtf8(TextCsvFilter))
        .toStdString();
}

}  // namespace

// The controls are children of the window, which owns them. The check box drives the log: checking
// it runs StartLog, unchecking it runs StopLog without a reason.
TReadingExport::TReadingExport(const TWindowContext& context) : context_(context) {
    vcl::TQtWindow& window = context_.Window;
    choose_ = [&window](const std::string& suggested) { return SaveFileDialog(&window, suggested); };

    saveLog_ = new QCheckBox(QString::fromUtf8(TextSaveLog), &window);
    saveLog_->setObjectName(QStringLiteral("SaveLog"));
    saveLog_->setGeometry(SaveLogGeometry);
    status_ = new QLabel(&window);
    status_->setObjectName(QStringLiteral("LogStatus"));
    status_->setGeometry(LogStatusGeometry);
    connect(saveLog_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            StartLog();
        else
            StopLog({});
    });

    // One action serves the shortcut and the read-out's context menu.
    copy_ = new QAction(QString::fromUtf8(TextCopyReading), &window);
    copy_->setShortcut(QKeySequence::Copy);
    copy_->setShortcutContext(Qt::WindowShortcut);
    // Disabled until Take has had a first reading. The event filter tests this too, so until then
    // the memo handles the copy keys itself.
    copy_->setEnabled(false);
    connect(copy_, &QAction::triggered, this, [this] { CopyReading(); });
    // Adding the action to the window makes the shortcut work throughout it; adding it to the
    // read-out puts it in that widget's context menu.
    window.addAction(copy_);
    window.FreqDisplaytextWidget()->addAction(copy_);
    window.FreqDisplaytextWidget()->setContextMenuPolicy(Qt::ActionsContextMenu);
    window.Memo1Widget()->installEventFilter(this);
}

TReadingExport::~TReadingExport() = default;

void TReadingExport::Take(const TBufferReading& reading) {
    copy_->setEnabled(true);
    if (!log_) return;
    // Each line names the tuning its note was read in.
    if (!log_->Retune(context_.Source.Settings())) {
        StopLog(TextTuningChanged);
        return;
    }
    log_->Reading(reading);
    if (out_->Failed()) StopLog(out_->Error());
}

// Without a reading it returns false and leaves the clipboard as it was.
bool TReadingExport::CopyReading() {
    const std::optional<meter::TReading>& reading = context_.Source.LastReading();
    if (!reading) return false;
    QGuiApplication::clipboard()->setText(Utf8(FormatReadingText(*reading)));
    return true;
}

// Qt asks the focused widget with ShortcutOverride before it matches shortcuts, and a text edit
// accepts the copy keys. Returning true ends the delivery with the event not accepted, so Qt goes
// on to trigger copy_.
bool TReadingExport::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && copy_->isEnabled() &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Kept from the memo (and so left to the shortcut) only when it has
        // no selection of its own to copy.
        const auto* memo = qobject_cast<QPlainTextEdit*>(watched);
        if (memo && !memo->textCursor().hasSelection()) return true;
    }
    return QObject::eventFilter(watched, event);
}

// Suggests the path of the last log that started well, else a default name in the documents
// folder, or in the home folder where that is absent.
void TReadingExport::StartLog() {
    std::string suggested = context_.Settings.LogFilePath();
    if (suggested.empty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // Qt can name a documents folder that has not been created, hence the check that it
        // exists.
        if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
        suggested = QDir(folder).filePath(QString::fromUtf8(DefaultLogName)).toStdString();
    }
    const std::string path = choose_(suggested);
    if (path.empty()) {
        // Unchecking would otherwise emit toggled and run StopLog for a log that never began.
        const QSignalBlocker quiet(saveLog_);
        saveLog_->setChecked(false);
        return;
    }
    std::string error;
    out_ = TLineOutput::Create(path, &error);
    if (out_) {
        // The stream writes through *out_, so out_ has to outlive log_.
        log_ = std::make_unique<TCsvStream>(*out_, nullptr, context_.Source.Settings(),
                                            context_.Source.Polyphony());  // writes the header
        // The header is the first write, so an output that cannot take it is reported now and not
        // at the first reading.
        if (out_->Failed()) error = out_->Error();
    }
    if (!error.empty()) {
        StopLog(error);
        return;
    }
    // Remembered only once the header is written, so a path that failed is not suggested next
    // time.
    context_.Settings.SetLogFilePath(path);
    status_->setText(QStringLiteral("Saving to %1").arg(QFileInfo(Utf8(path)).fileName()));
    // The tool tip also stores the full path: StopLog takes the file name for "Saved to" from it.
    status_->setToolTip(Utf8(path));
}

// Also clears up after a failed StartLog, where out_ or log_ may be null.
void TReadingExport::StopLog(const std::string& why) {
    const bool wasLogging = log_ != nullptr;
    // The stream goes first because it refers to the output.
    log_.reset();
    out_.reset();
    {
        const QSignalBlocker quiet(saveLog_);
        saveLog_->setChecked(false);
    }
    // With neither a reason nor a running log, the status keeps its text.
    if (!why.empty())
        status_->setText(QStringLiteral("Log stopped: %1").arg(Utf8(why)));
    else if (wasLogging)
        status_->setText(QStringLiteral("Saved to %1").arg(QFileInfo(status_->toolTip()).fileName()));
}

}  // namespace tonwick
