/*
 * Takes over http and https links from the desktop on construction and gives them back on
 * destruction, recording each as fully encoded text.
 */
#include "url_recorder.h"

#include <QDesktopServices>

CUrlRecorder::CUrlRecorder() {
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
}

CUrlRecorder::~CUrlRecorder() {
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void CUrlRecorder::Open(const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }
