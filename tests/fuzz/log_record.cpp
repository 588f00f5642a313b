// A record's file line and JSON object, from any 640-byte image and any full value.
//
// Input: the record's image (cut or filled with zeros to 640 bytes), then the full value.
// Properties: the line has its fixed width; the JSON object parses and gives back the record's
// texts and numbers; the JSON escapes give back any text; the 8-bit texts convert both ways.
#include "FuzzSupport.h"

#include "eventlog/Cp1252.h"
#include "eventlog/LogFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace zuna;

namespace {

constexpr TLogElements kEveryElement = 0x3FFF;

template <int N>
QString textOf(const ShortText<N>& field) {
    return fromCp1252(field.chars, field.length);
}

// Every column padded or cut to its width, each followed by " | ": 12 columns (the instance is
// never shown), 23 characters of date when there is one.
qsizetype expectedWidth(const TLogItem& item) {
    const qsizetype columns = 3 + 32 + 3 + 255 + 31 + 63 + 63 + 16 + 20 + 64 + 32;
    const qsizetype date = isValidDateTime(item.date) ? 23 : 0;
    return date + columns + 12 * 3;
}

template <int N>
void checkMember(const QJsonObject& object, const char* name, const ShortText<N>& field,
                 bool optional) {
    const QString key = QString::fromLatin1(name);
    if (optional && field.isEmpty()) {
        ZUNA_FUZZ_CHECK(!object.contains(key), key);
        return;
    }
    ZUNA_FUZZ_CHECK(object.value(key).toString() == textOf(field),
                    key + QStringLiteral(": ") + object.value(key).toString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const QByteArrayView input = zuna::fuzz::bytesOf(data, size);
    QByteArray image =
        input.first(qMin<qsizetype>(input.size(), TLogItem::kImageSize)).toByteArray();
    image.resize(TLogItem::kImageSize, '\0');
    TLogItem item = TLogItem::fromImage(image.constData());
    if (input.size() > TLogItem::kImageSize)
        item.setData(input.sliced(TLogItem::kImageSize).toByteArray());

    // The file line.
    for (const TLogElements elements : {kDefaultLogElements, kLauncherLogElements, kEveryElement})
        (void)FormatLogItem(item, elements);
    TLogItem withoutBlock = item;
    withoutBlock.data.clear();
    withoutBlock.size = 0;
    const QString line = FormatLogItem(withoutBlock, kEveryElement);
    ZUNA_FUZZ_CHECK(line.size() == expectedWidth(item), QString::number(line.size()));

    // The JSON object.
    const QByteArray json = ItemToJSON(item);
    for (const char c : json)
        ZUNA_FUZZ_CHECK(c >= 32 && c <= 126, QString::fromLatin1(json));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    ZUNA_FUZZ_CHECK(document.isObject(), QString::fromLatin1(json) + error.errorString());
    const QJsonObject object = document.object();
    ZUNA_FUZZ_CHECK(object.value(QStringLiteral("date")).toString() ==
                        formatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), item.date),
                    QString::fromLatin1(json));
    checkMember(object, "host", item.host, false);
    checkMember(object, "app", item.app, false);
    checkMember(object, "inst", item.inst, true);
    checkMember(object, "srv", item.srv, true);
    checkMember(object, "mdl", item.mdl, true);
    checkMember(object, "dos", item.dos, true);
    checkMember(object, "ref", item.ref, true);
    checkMember(object, "mag", item.mag, true);
    checkMember(object, "key", item.key, false);
    checkMember(object, "val", item.val, false);
    ZUNA_FUZZ_CHECK(object.contains(QStringLiteral("nb")) == (item.nb > 1),
                    QString::fromLatin1(json));
    if (item.nb > 1)
        ZUNA_FUZZ_CHECK(object.value(QStringLiteral("nb")).toInt() == item.nb,
                        QString::fromLatin1(json));
    ZUNA_FUZZ_CHECK(object.value(QStringLiteral("lvl")).toInt(-1) == int(item.lvl),
                    QString::fromLatin1(json));
    ZUNA_FUZZ_CHECK(object.value(QStringLiteral("ovl")).toBool(!item.ovl) == item.ovl,
                    QString::fromLatin1(json));
    ZUNA_FUZZ_CHECK(object.value(QStringLiteral("freq")).toDouble() == double(item.freq),
                    QString::fromLatin1(json));

    // The escapes of any text, and the 8-bit texts both ways.
    const QString text = QString::fromUtf8(input);
    const QByteArray escaped = JSONEscapeValue(text);
    const QJsonDocument wrapped = QJsonDocument::fromJson("[\"" + escaped + "\"]", &error);
    ZUNA_FUZZ_CHECK(wrapped.isArray() && wrapped.array().at(0).toString() == text,
                    QString::fromLatin1(escaped) + error.errorString());
    (void)JSEscape(text);
    const QByteArray bytes = input.toByteArray();
    ZUNA_FUZZ_CHECK(toCp1252(fromCp1252(bytes)) == bytes, QStringLiteral("Windows-1252"));
    return 0;
}
