#pragma once

// The day's log file: records become lines appended to the file named after the day of
// writing, and files older than the days to keep are deleted.
//
// Contract:
// - The file name comes from a template holding "{%DATE}" (the day as yyyy-mm-dd), "{%APP}" and
//   "{%INST}"; a relative template lies in the launcher's state folder (beside the program, or
//   the account's: see platform/LauncherFolders.h).
// - A line is FormatLogItem of the record in the chosen elements, in UTF-8, ended by CR LF. A
//   line is in the file whole or not at all: a write cut short takes its cut line off again.
// - No locks and no reports: the caller hands the records over (they do not change meanwhile)
//   and gets back what was done and, as text, what failed.

#include "common/DateTime.h"
#include "eventlog/LogItem.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace zuna {

// The template as an absolute path.
QString absoluteLogTemplate(const QString& pathTemplate);

// The absolute path of the file of the day of `now`.
QString dayLogFilePath(const QString& absoluteTemplate, const QString& app, const QString& inst,
                       TDateTime now);

struct DayFileWrite {
    // How many records, from the first, have their line in the file.
    std::size_t written = 0;
    // Why the others have not; null when every line went out.
    QString failure;
};

// Appends the lines of `records`, oldest first, to the file at `path`, creating its folders and
// the file when missing.
[[nodiscard]] DayFileWrite appendLogLines(const QString& path,
                                          const std::vector<const TLogItem*>& records,
                                          TLogElements elements);

// Deletes the files of the template's folder whose name matches the template with any date
// ("????-??-??", one character a "?") and that were last modified more than `keepDays` days
// before `now`. Nothing when `keepDays` is 0 or less. Gives a text for each file that could not
// be deleted.
[[nodiscard]] QStringList deleteOldLogFiles(const QString& absoluteTemplate, const QString& app,
                                            const QString& inst, qint32 keepDays, TDateTime now);

} // namespace zuna
