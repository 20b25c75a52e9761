#pragma once
// One running Melodex per user: a later start hands its files and folders to
// the first one over a local socket named for the user, and exits.

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

class CSingleInstance : public QObject {
    Q_OBJECT

public:
    // The socket name: "melodex-" and the user ID.
    static QString DefaultName();
    explicit CSingleInstance(QString name = DefaultName(), QObject* parent = nullptr);
    ~CSingleInstance() override;

    // Hands the paths to a running instance; true when one took them (this
    // process should then exit). False when nobody answers.
    bool HandOver(const QStringList& paths, int timeoutMs = 2000);
    // Becomes the running instance: a stale socket that nobody answers on is
    // removed first. The socket is accessible to this user only.
    bool Listen();

signals:
    // A later start handed these over (possibly none: it was started plainly).
    void pathsReceived(const QStringList& paths);

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};
