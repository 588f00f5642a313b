// The settings file: any content is read, then one key is written and read back.
//
// Input: a first line "section|key|value" (the write), then the file's content.
// Properties: reading never fails; a key of a well-formed name reads back as written (line
// breaks as blanks, surrounding blanks removed); every other line of the file stays byte for
// byte (the last line may only gain its line feed when a line is added after it); a byte-order
// mark at the start stays.
#include "FuzzSupport.h"

#include "platform/ProfileFile.h"

#include <QFile>
#include <QStringDecoder>

using zuna::platform::ProfileFile;

namespace {

const QByteArray kMark = "\xEF\xBB\xBF";

QString decoded(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// A name that a line of the file can hold: not empty, no line break, no blanks around it, and
// none of the characters that make a line a section, a comment or a key's end.
bool wellFormed(const QString& name, bool section) {
    if (name.isEmpty() || name != name.trimmed() || name.contains(QLatin1Char('\r')) ||
        name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('[')) ||
        name.contains(QLatin1Char(']')))
        return false;
    if (section)
        return true;
    return !name.contains(QLatin1Char('=')) && !name.startsWith(QLatin1Char(';')) &&
           !name.startsWith(QLatin1Char('#'));
}

// The file as lines, each with its line feed when it has one.
QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype end = text.indexOf('\n', at);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        lines.append(text.mid(at, next - at));
        at = next;
    }
    return lines;
}

QByteArray endingOf(const QByteArray& line) {
    if (line.endsWith("\r\n"))
        return "\r\n";
    if (line.endsWith('\n'))
        return "\n";
    return line.endsWith('\r') ? "\r" : "";
}

qsizetype sectionLines(const QByteArray& content) {
    qsizetype count = 0;
    for (const QByteArray& line : content.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[') && trimmed.endsWith(']'))
            ++count;
    }
    return count;
}

// Whether a line of the file, a byte-order mark at its start left aside, is the section's line
// as a write would spell it.
bool hasSectionLine(const QByteArray& content, const QString& section) {
    const QByteArray wanted = '[' + section.toUtf8() + ']';
    const QByteArray text = content.startsWith(kMark) ? content.mid(kMark.size()) : content;
    for (const QByteArray& line : text.split('\n')) {
        if (line.trimmed() == wanted)
            return true;
    }
    return false;
}

QString show(const QByteArray& before, const QByteArray& after) {
    return QStringLiteral("before: %1\nafter:  %2")
        .arg(QString::fromLatin1(before.toPercentEncoding(" =[];#")),
             QString::fromLatin1(after.toPercentEncoding(" =[];#")));
}

// The write changed one line in place, or added lines at one place (after completing the last
// line's ending when the addition follows it); nothing else moved.
void checkOtherLinesKept(const QByteArray& before, const QByteArray& after) {
    if (before == after)
        return; // the key had that value already
    const bool marked = before.startsWith(kMark);
    ZUNA_FUZZ_CHECK(after.startsWith(kMark) == marked, show(before, after));
    const QList<QByteArray> old = linesOf(marked ? before.mid(kMark.size()) : before);
    const QList<QByteArray> now = linesOf(marked ? after.mid(kMark.size()) : after);
    qsizetype prefix = 0;
    while (prefix < old.size() && prefix < now.size() && old.at(prefix) == now.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
           old.at(old.size() - 1 - suffix) == now.at(now.size() - 1 - suffix))
        ++suffix;
    const QList<QByteArray> removed = old.mid(prefix, old.size() - prefix - suffix);
    const QList<QByteArray> added = now.mid(prefix, now.size() - prefix - suffix);
    // At most: a blank line, the section's line and the key's line, after the completed line.
    ZUNA_FUZZ_CHECK(!added.isEmpty() && added.size() <= 4 && removed.size() <= 1,
                    show(before, after));
    if (removed.isEmpty()) {
        ZUNA_FUZZ_CHECK(added.size() <= 3, show(before, after));
        return; // lines added between two lines kept
    }
    const QByteArray& line = removed.first();
    if (added.size() == 1 && endingOf(line) == endingOf(added.first()))
        return; // the key's line written in place, its ending kept
    // The file's last line, without a line feed, gains one before the added lines.
    ZUNA_FUZZ_CHECK(suffix == 0 && prefix == old.size() - 1 && !line.endsWith('\n'),
                    show(before, after));
    const QByteArray completed = added.first();
    ZUNA_FUZZ_CHECK(completed == line + "\n" ||
                        (!line.endsWith('\r') && completed == line + "\r\n"),
                    show(before, after));
    ZUNA_FUZZ_CHECK(added.size() >= 2, show(before, after));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const auto [request, content] = zuna::fuzz::splitFirstLine(zuna::fuzz::bytesOf(data, size));
    const QList<QByteArray> fields = request.split('|');
    const QString section = decoded(fields.value(0));
    const QString key = decoded(fields.value(1));
    const QString value = decoded(request.mid(fields.value(0).size() + fields.value(1).size() +
                                              qMin<qsizetype>(fields.size() - 1, 2)));

    const QString path = zuna::fuzz::freshScratchFolder() + QStringLiteral("/launcher-zuna.ini");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            zuna::fuzz::fail(__FILE__, __LINE__, "write", path);
    }
    ProfileFile file(path);
    // A key that exists gives its value whatever the fallback; a missing one the fallback.
    const QString one = file.readString(section, key, QStringLiteral("\x01one"));
    const QString other = file.readString(section, key, QStringLiteral("\x01other"));
    ZUNA_FUZZ_CHECK(file.keyExists(section, key) == (one == other),
                    section + QLatin1Char('/') + key);
    (void)file.readInteger(section, key, -1);
    (void)file.readBool(section, key, false);
    if (!wellFormed(section, true) || !wellFormed(key, false))
        return 0;

    const bool written = file.writeString(section, key, value);
    ZUNA_FUZZ_CHECK(written, file.lastError());
    QFile result(path);
    if (!result.open(QIODevice::ReadOnly))
        zuna::fuzz::fail(__FILE__, __LINE__, "read", path);
    const QByteArray after = result.readAll();
    checkOtherLinesKept(content, after);
    // A section the file has already is found: the write adds no second one.
    if (hasSectionLine(content, section))
        ZUNA_FUZZ_CHECK(sectionLines(after) == sectionLines(content), show(content, after));

    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString expected = decoded(flat.toUtf8().trimmed());
    const QString readBack = file.readString(section, key, QStringLiteral("<none>"));
    ZUNA_FUZZ_CHECK(readBack == expected,
                    QStringLiteral("%1/%2: wrote \"%3\", read \"%4\"\n%5")
                        .arg(section, key, expected, readBack, show(content, after)));
    return 0;
}
