#include "single_instance.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "json.h"
#include "json_read.h"

namespace fw {

std::string single_instance_name(const std::string& identifier) {
    return identifier + "-" + std::to_string(getuid());
}

bool acquire_single_instance(const std::string& name,
                             std::function<void(std::vector<std::string>, std::string)> on_second) {
    const QString qname = QString::fromStdString(name);
    json hello = {{"args", json::array()}, {"cwd", QDir::currentPath().toStdString()}};
    for (const QString& a : QCoreApplication::arguments()) hello["args"].push_back(a.toStdString());
    {
        QLocalSocket probe;
        probe.connectToServer(qname);
        if (probe.waitForConnected(300)) {
            probe.write(QByteArray::fromStdString(hello.dump() + "\n"));
            probe.waitForBytesWritten(1000);
            // Wait for the first to take it, so the message is not lost when we exit.
            probe.waitForReadyRead(1000);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answered: a socket file left by a crashed run is stale.
    QLocalServer::removeServer(qname);
    auto* server = new QLocalServer(QCoreApplication::instance());
    // Only this user may connect.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(qname)) return true;  // still the first; later starts just run too
    QObject::connect(server, &QLocalServer::newConnection, server, [server, on_second] {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, on_second] {
                if (!s->canReadLine()) return;
                QByteArray line = s->readLine(64 * 1024);
                std::vector<std::string> args;
                std::string cwd;
                try {
                    json m = parse_json_text<json>(line.toStdString()).value_or(json());
                    for (const auto& a : m.at("args")) args.push_back(a.get<std::string>());
                    cwd = m.at("cwd").get<std::string>();
                } catch (const json::exception&) {
                    // An unreadable hello still means someone started the program again.
                }
                s->write("ok\n");
                s->flush();
                if (on_second) on_second(std::move(args), std::move(cwd));
            });
        }
    });
    return true;
}

}  // namespace fw
