/*
 * Lets one process per user receive file paths from others. Listen makes this process the
 * receiver, and HandOver sends the caller's paths to it. A message is a quint32 length followed by
 * the QStringList written by QDataStream. The receiver answers with one byte once it has read the
 * whole message.
 */
#include "ui/single_instance.h"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>
#include <unistd.h>

namespace {

// The receiver answers with one byte once it has the whole list.
constexpr char kReceived = '\1';
// Far more than any list of paths; a larger length is no message of ours.
constexpr quint32 kMaxMessage = 16u << 20;

}  // namespace

// The user id in the name keeps each user's processes apart.
QString CSingleInstance::DefaultName() { return QStringLiteral("melodex-%1").arg(getuid()); }

CSingleInstance::CSingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

CSingleInstance::~CSingleInstance() {
    if (server_ != nullptr) server_->close();
}

bool CSingleInstance::HandOver(const QStringList& paths, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    // Each of the three waits gets the full timeout on its own, so a hand-over can take up to
    // three times timeoutMs.
    if (!socket.waitForConnected(timeoutMs)) return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << paths;
    QDataStream length(&socket);
    // QDataStream writes the length in the byte order that the receiver's QDataStream reads it
    // back with.
    length << static_cast<quint32>(message.size());
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // Without the answer the other side may have died while reading.
    if (!socket.waitForReadyRead(timeoutMs)) return false;
    return socket.read(1) == QByteArray(1, kReceived);
}

bool CSingleInstance::Listen() {
    server_ = new QLocalServer(this);
    // UserAccessOption limits connections to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // The caller found nobody answering: the socket file is stale.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // The length is only peeked until the whole message has arrived, so a message
                // split over several readyRead signals is read once it is complete.
                if (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32))) return;
                QDataStream peek(socket->peek(sizeof(quint32)));
                quint32 size = 0;
                peek >> size;
                if (size > kMaxMessage) {
                    socket->abort();
                    return;
                }
                if (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32) + size)) return;
                socket->read(sizeof(quint32));
                QDataStream in(socket->read(size));
                QStringList paths;
                in >> paths;
                // The answer goes out once the whole message has been read; the paths are emitted
                // only when the stream decoded them without error.
                socket->write(QByteArray(1, kReceived));
                socket->flush();
                if (in.status() == QDataStream::Ok) emit pathsReceived(paths);
            });
        }
    });
    return true;
}
