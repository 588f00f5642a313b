#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

namespace zuna {

// How long one exchange with the central server may take, from the request to the reply's end.
inline constexpr int kCentralTimeoutMs = 30000;
// The longest reply taken from the central server: a version is a few bytes.
inline constexpr qsizetype kCentralReplyLimit = 64 * 1024;

// The fields of one form post, in the order they were first set.
class TPostData {
public:
    using Field = QPair<QString, QString>;

    // Sets the field `nom`: a field of that name (letter case aside) takes the new value in its
    // place; an empty value removes the field, so that an empty field is never sent.
    void add(const QString& nom, const QString& valeur);
    void clear() { Leschamps.clear(); }
    const QList<Field>& fields() const { return Leschamps; }

    // Posts the fields to `url` as a multipart form (one text part per field, in order) and
    // appends the reply's body to `reponse`. The whole exchange is bounded by `timeoutMs`, the
    // body by kCentralReplyLimit bytes (read no further); the calling thread's event loop turns
    // meanwhile, so the windows stay responsive. True when a reply with a success status (2xx)
    // arrived within the bounds; false on any failure (name not resolved, connection refused or
    // broken, error or redirection status, time-out, the program's loop told to end, a body too
    // long, which sets `*tooLong` and appends nothing), which is neither shown nor logged here.
    [[nodiscard]] bool PostWaitTimeOut(QNetworkAccessManager& clt, const QUrl& url, int timeoutMs,
                                       QByteArray& reponse, bool* tooLong = nullptr) const;

private:
    QList<Field> Leschamps;
};

// The client of the central administration server: asks it which version it records for a
// base. Plain HTTP (or HTTPS) to the base address, no proxy, redirections not followed. Main
// thread only.
class Tconnexion {
public:
    // baseUrl: scheme and host (and an optional path) of the central server.
    explicit Tconnexion(QString baseUrl, int timeoutMs = kCentralTimeoutMs);
    ~Tconnexion();
    Tconnexion(const Tconnexion&) = delete;
    Tconnexion& operator=(const Tconnexion&) = delete;

    // The version the central server records for the base `AGUID`, the reply body unchanged
    // (a trailing line break stays); empty when it cannot be had. An empty GUID still asks,
    // with the action alone. A reply longer than kCentralReplyLimit is not the server's answer:
    // it is dropped and logged.
    QString GetVersion(const QString& AGUID);

    // Where the question goes: the base address followed by "/admin/get_version.php".
    QUrl versionUrl() const;
    // The body of the last reply.
    const QByteArray& lastReply() const { return HTTPReponse; }

private:
    std::unique_ptr<QNetworkAccessManager> clt;
    QByteArray HTTPReponse;
    QString m_baseUrl;
    int m_timeoutMs;
};

} // namespace zuna
