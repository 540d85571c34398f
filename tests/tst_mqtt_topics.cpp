// The bridge's MQTT side without a broker: the broker's address, ids, the
// projector's state read from each reply, the list of projectors a former run
// left, Home Assistant's discovery, and the MQTT settings. Every expected value is
// written out here or in reference/mqtt_discovery.txt.

#include "Config.h"
#include "Mqtt.h"
#include "TestSupport.h"

#include <algorithm>

class TestMqttTopics : public QObject {
    Q_OBJECT

private slots:
    // A broker's address; a row without a host is refused.
    void brokerUrl()
    {
        const struct { const char *url, *host = nullptr; int port = 0; bool tls = false; } rows[] = {
            {"mqtt://broker/", "broker", 1883}, {"mqtts://broker", "broker", 8883, true}, {"mqtts://broker:9883", "broker", 9883, true},
            {"mqtt://broker:1", "broker", 1}, {"mqtts://broker:65535", "broker", 65535, true}, {"mqtt://"}, {"mqtt://user:secret@broker"},
            {"mqtt://broker/orva"}, {"mqtt://broker?x=1"}, {"mqtt://broker:0"}, {"mqtt://broker:65536"},
        };
        for (const auto &[url, host, port, tls] : rows) {
            QString why;
            const std::optional<mqtt::BrokerUrl> parsed = mqtt::parseUrl(QString::fromLatin1(url), &why);
            if (host)
                QVERIFY2(parsed && parsed->host == QLatin1String(host) && parsed->port == port && parsed->tls == tls, url);
            else
                QVERIFY2(!parsed && why.startsWith(QStringLiteral("the broker is mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"%1\": ").arg(url)),
                         qPrintable(why));
        }
    }

    void idFromDevice()
    {
        const std::pair<const char *, const char *> rows[] = {
            {"/dev/ttyUSB0", "ttyUSB0"}, {"/dev/pts/0", "pts-0"} /* a number is named with its folder */, {"0", "0"}, {"", "projector"},
            {"tcp://10.0.0.7:4001", "10.0.0.7-4001"}, {"/dev/serial/by-id/usb-FTDI_FT232R:if00 port", "usb-FTDI_FT232R-if00-port"},
        };
        for (const auto &[device, id] : rows)
            QCOMPARE(mqtt::idFromDevice(QString::fromLatin1(device)), QString::fromLatin1(id));
    }

    // The state each status query's reply gives: the power status's rows as far as the
    // bridge tells them apart (warming: tst_mqtt_outages' brokerAway), and replies that are
    // none. The simulator's replies, in standby (80, 1, FF, 01234, 03, its temperatures)
    // and on, are read end to end: tst_mqtt's ignoredPayloads and projectorsOfAConfiguration.
    void states()
    {
        const std::tuple<const char *, const char *, const char *> rows[] = {
            {"CR0", "00\r", "power=on|power/text=Power ON|fault=none|problem=OFF"},
            {"CR0", "10\r", "power=fault|power/text=Power Fail|fault=Power Fail|problem=ON"},
            {"CR0", "08\r", "power=on|power/text=Temperature Warning|fault=Temperature Warning|problem=ON"},
            {"CR0", "99\r", ""}, {"CR1", "4\r", "input=Input mode 4"}, {"CR1", "", ""}, {"CRA", "01\r", "mute/video=ON|mute/audio=OFF"},
            {"CRA", "02\r", "mute/video=OFF|mute/audio=ON"}, {"CRA", "04\r", ""}, {"CR3", "0A234\r", ""}, {"CR7", "33\r", ""}, {"CR6", "?\r", ""},
        };
        for (const auto &[query, reply, state] : rows) {
            const mqtt::Query *q = mqtt::findQuery(QString::fromLatin1(query));
            QVERIFY(q);
            QStringList got;
            for (const auto &[leaf, payload] : q->state(decoding::read(QString::fromLatin1(query), QString::fromLatin1(reply))))
                got << leaf + u'=' + QString::fromUtf8(payload);
            QCOMPARE(got.join(u'|'), QString::fromLatin1(state));
        }
    }

    // Home Assistant's discovery of a projector: each entity's configuration topic and
    // payload as reference/mqtt_discovery.txt writes them out (their removal:
    // tst_mqtt's projectorsOfAConfiguration).
    void discovery()
    {
        QFile file(QFINDTESTDATA("reference/mqtt_discovery.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> expected, published;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty() && !line.startsWith('#'))
                expected << line;
        for (const mqtt::Message &m : mqtt::discovery(QStringLiteral("lab.2"), QStringLiteral("Lab"), QStringLiteral("1.40")))
            published << m.topic.toUtf8() + ' ' + m.payload;
        std::sort(expected.begin(), expected.end());
        std::sort(published.begin(), published.end());
        QCOMPARE(published, expected);
    }

    // The list a former run left (written and read back: tst_mqtt's projectorsOfAConfiguration).
    void projectorList()
    {
        // What is no id of a projector is never read as one: "#" would clear a whole tree.
        QCOMPARE(mqtt::readProjectorList(R"(["#","a/b","+","a b",3,null,"ok"])"), QStringList{"ok"});
        QCOMPARE(mqtt::readProjectorList("not json"), QStringList());
    }

    // The MQTT settings of the configuration file, and what is refused (what all of
    // them read as: settingsRead).
    void settings()
    {
        const std::pair<const char *, const char *> rows[] = {  // the [bridge] lines, and the error ("": accepted)
            {"mqtt = tcp://broker", "the broker is mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"tcp://broker\": the scheme is mqtt or mqtts"},
            {"mqtt = mqtt://b\npoll = 1", ""},
            {"mqtt = mqtt://b\npoll = 0", "poll is 1 to 3600 seconds, not 0"},
            {"mqtt = mqtt://b\npoll = 3601", "poll is 1 to 3600 seconds, not 3601"},
            {"mqtt = mqtt://b\nmqtt-password-file = /etc/pw", "mqtt-password-file needs mqtt-user"},
            {"mqtt-user = orva", "the MQTT settings need mqtt, the broker"},
            {"mqtt = mqtt://b\nmqtt-id = a/b", "mqtt-id is letters, digits, '.', '_' and '-', not \"a/b\""},
            {"mqtt-server = mqtt://b", "CONFIG: [bridge] mqtt-server: no such setting (listen, log, no-password, max-connections, "
                                       "mqtt, mqtt-ca-file, mqtt-user, mqtt-password-file, mqtt-id, poll, mqtt-send, http, http-password-file, web-send, http-cert, http-key, metrics-public)"},
        };
        for (const auto &[bridgeLines, error] : rows) {
            const QTemporaryDir dir;
            const QString path = writeFile(dir, QStringLiteral("bridge.conf"), QByteArray("[bridge]\n") + bridgeLines + "\n[p1]\ndevice = /dev/null\npjlink = 0\nraw = 4999\n");
            bridge::BridgeSettings settings;
            QString why = bridge::readConfig(path, QStringLiteral("/dev/ttyS0"), settings);
            if (why.isEmpty())
                why = bridge::checkSettings(settings);
            QCOMPARE(why, QString::fromUtf8(error).replace(QStringLiteral("CONFIG"), path));
        }
    }

    void settingsRead()
    {
        const QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("bridge.conf"), "[bridge]\nmqtt = mqtts://broker:9999\nmqtt-ca-file = /etc/ca.pem\nmqtt-user = orva\nmqtt-password-file = "
                                          "/etc/pw\nmqtt-id = hall\npoll = 30\nmqtt-send = on\n[left]\ndevice = /dev/ttyUSB0\npjlink = 0\n");
        bridge::BridgeSettings settings;
        QCOMPARE(bridge::readConfig(path, QStringLiteral("/dev/ttyS0"), settings), QString());
        const bridge::MqttSettings &m = settings.mqtt;
        QCOMPARE((QStringList{m.url, m.caFile, m.user, m.passwordFile, m.bridgeId, QString::number(m.pollSeconds), m.allowSend ? "yes" : "no"}),
                 (QStringList{"mqtts://broker:9999", "/etc/ca.pem", "orva", "/etc/pw", "hall", "30", "yes"}));
        // With a broker, a projector needs no listener.
        QCOMPARE(bridge::checkSettings(settings), QString());
        settings.mqtt = bridge::MqttSettings();
        QCOMPARE(bridge::checkSettings(settings), QStringLiteral("projector left has neither a PJLink port nor a raw port (nor MQTT, nor HTTP)"));
        // An id given on the command line names topics: no wildcard, no level.
        settings.mqtt.url = QStringLiteral("mqtt://b");
        settings.projectors[0].id = QStringLiteral("hall/left");
        QCOMPARE(bridge::checkSettings(settings), QStringLiteral("projector hall/left: an id is letters, digits, '.', '_' and '-'"));
        QCOMPARE(bridge::MqttSettings().pollSeconds, 10);  // the default (mqtt-send's, off: tst_mqtt ignoredPayloads)
    }
};

QTEST_GUILESS_MAIN(TestMqttTopics)
#include "tst_mqtt_topics.moc"
