/*
 * Asks the central server for a base's version with a form post and waits for the answer in a
 * local event loop. GetVersion builds the fields, PostWaitTimeOut sends them and collects the body
 * under a time and a size limit, and only a complete 2xx reply reaches HTTPReponse. Other events
 * are handled during the wait, so slots of the program can run before either call returns.
 */
#include "central/UPost.h"

#include "eventlog/LogCall.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace zuna {

// The search ignores letter case and keeps the name as first written: "Action" set to A, then
// "action" set to B, leaves one field "Action" with B. Returning at the first match is enough,
// since a name is appended only when no field has it.
void TPostData::add(const QString& nom, const QString& valeur) {
    for (qsizetype i = 0; i < Leschamps.size(); ++i) {
        if (Leschamps.at(i).first.compare(nom, Qt::CaseInsensitive) != 0)
            continue;
        if (valeur.isEmpty())
            Leschamps.removeAt(i);
        else
            Leschamps[i].second = valeur;
        return;
    }
    if (!valeur.isEmpty())
        Leschamps.append({nom, valeur});
}

bool TPostData::PostWaitTimeOut(QNetworkAccessManager& clt, const QUrl& url, int timeoutMs,
                                QByteArray& reponse, bool* tooLong) const {
    if (tooLong)
        *tooLong = false;
    if (!url.isValid())
        return false;
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const Field& field : Leschamps) {
        QHttpPart part;
        // The names are the launcher's own ("action", "guid"): plain words without quotes.
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(field.first));
        part.setBody(field.second.toUtf8());
        form->append(part);
    }

    QNetworkRequest request(url);
    // A redirection therefore ends the exchange with its own 3xx status, which the status test
    // below turns into a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(clt.post(request, form));
    // The form must live as long as the data is being sent, so the reply takes ownership and
    // deletes it with itself.
    form->setParent(reply.get());
    // What the client keeps unread is bounded too.
    reply->setReadBufferSize(kCentralReplyLimit + 1);

    // A local loop keeps the windows painting and the timers ticking while the server takes
    // its time; the bound covers the whole exchange, not each read. The body is taken as it
    // comes, and no further than the limit.
    QByteArray body;
    bool overLimit = false;
    const auto take = [&] {
        // Reading one byte past the limit tells a full body from one too long: 65536 bytes pass, a
        // 65537th sets overLimit.
        body.append(reply->read(kCentralReplyLimit + 1 - body.size()));
        overLimit = body.size() > kCentralReplyLimit;
    };
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, 1.5 seconds on a 30 second bound.
    bound.setTimerType(Qt::PreciseTimer);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // `loop` is the context object and is destroyed before `body` and `overLimit`, so this
    // connection is gone before the variables it captures.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        take();
        if (overLimit)
            loop.quit();
    });
    bound.start(timeoutMs);
    // If the reply had already finished, its signal would not come again and the loop would run
    // until the time-out.
    if (!reply->isFinished())
        loop.exec();
    // Takes the bytes that no readyRead has delivered yet. This last read can itself pass the
    // limit, hence the test after it.
    if (!overLimit)
        take();
    if (overLimit) {
        reply->abort();
        if (tooLong)
            *tooLong = true;
        return false;
    }

    // Time-out, or the program's loop told to end while waiting.
    if (!reply->isFinished()) {
        reply->abort();
        return false;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply without an HTTP status gives 0 here and fails the range test.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
        return false;
    reponse.append(body);
    return true;
}

Tconnexion::Tconnexion(QString baseUrl, int timeoutMs)
    : clt(std::make_unique<QNetworkAccessManager>())
    , m_baseUrl(std::move(baseUrl))
    , m_timeoutMs(timeoutMs) {
    clt->setProxy(QNetworkProxy::NoProxy);
    clt->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// Defined here because the header only declares QNetworkAccessManager, and unique_ptr needs the
// complete type to delete it.
Tconnexion::~Tconnexion() = default;

QUrl Tconnexion::versionUrl() const {
    QString base = m_baseUrl;
    // Avoids a doubled slash: a base ending in "/x//" gives "/x/admin/get_version.php".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/admin/get_version.php"), QUrl::StrictMode);
}

QString Tconnexion::GetVersion(const QString& AGUID) {
    HTTPReponse.clear();
    TPostData data;
    data.add(QStringLiteral("action"), QStringLiteral("VERSION"));
    data.add(QStringLiteral("guid"), AGUID);
    bool tooLong = false;
    if (!data.PostWaitTimeOut(*clt, versionUrl(), m_timeoutMs, HTTPReponse, &tooLong)) {
        if (tooLong)
            Log({.module = QStringLiteral("Central"),
                 .ref = AGUID,
                 .key = QStringLiteral("GetVersion"),
                 .value = QStringLiteral("Réponse du serveur central ignorée : plus de %1 octets")
                              .arg(kCentralReplyLimit),
                 .level = logWarning});
        // The caller gets the same empty text for a failure as for an empty reply; only an
        // overlong reply leaves a log entry.
        return {};
    }
    // The system's 8-bit encoding, the text as it came.
    return QString::fromLocal8Bit(HTTPReponse);
}

} // namespace zuna
