// One request as it came over the wire: the fields of the client's request line.
#pragma once

#include <QString>

namespace server {

// The message and sender keep their "%26".
struct Request {
    QString user;
    QString password;
    QString recipients;
    QString message;
    QString sender;
    bool ringtone = false;
    bool flash = false;

    friend bool operator==(const Request &a, const Request &b)
    {
        return a.user == b.user && a.password == b.password && a.recipients == b.recipients && a.message == b.message
            && a.sender == b.sender && a.ringtone == b.ringtone && a.flash == b.flash;
    }
};

} // namespace server
