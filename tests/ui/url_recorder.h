#pragma once
// Receives the web pages the application asks the desktop to open, instead
// of a browser, for as long as it exists.

#include <QObject>
#include <QUrl>
#include <string>
#include <vector>

class CUrlRecorder : public QObject {
    Q_OBJECT

public:
    CUrlRecorder();
    ~CUrlRecorder() override;
    CUrlRecorder(const CUrlRecorder&) = delete;
    CUrlRecorder& operator=(const CUrlRecorder&) = delete;

    std::vector<std::string> opened;

public slots:
    void Open(const QUrl& url);
};
