// The bridge's MQTT side without a broker: the broker's address, ids, the
// projector's state read from each reply, the list of projectors a former run
// left, Home Assistant's discovery, and the MQTT settings. Every expected value is
// written out here.

#include "Config.h"
#include "Mqtt.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// A configuration file in `dir` holding `text`.
QString written(const QTemporaryDir &dir, const QByteArray &text)
{
    QFile file(dir.filePath(QStringLiteral("bridge.conf")));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? file.fileName() : QString();
}

} // namespace

class TestMqttTopics : public QObject {
    Q_OBJECT

private slots:
    // A broker's address; a row without a host is refused.
    void brokerUrl()
    {
        const struct {
            const char *url, *host = nullptr;
            int port = 0;
            bool tls = false;
        } rows[] = {
            {"mqtt://127.0.0.1", "127.0.0.1", 1883}, {"mqtt://broker.example:1884", "broker.example", 1884}, {"mqtt://broker/", "broker", 1883},
            {"mqtts://broker", "broker", 8883, true}, {"mqtts://broker:9883", "broker", 9883, true}, {"mqtt://[::1]:1883", "::1", 1883},
            {"mqtt://broker:1", "broker", 1}, {"mqtts://broker:65535", "broker", 65535, true},
            {"http://broker"}, {"mqtt://"}, {"mqtt://user:secret@broker"}, {"mqtt://broker/orva"}, {"mqtt://broker?x=1"},
            {"mqtt://broker:0"}, {"mqtt://broker:65536"}, {""},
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
            {"/dev/ttyUSB0", "ttyUSB0"},
            {"/dev/pts/0", "pts-0"},  // a number is named with its folder
            {"0", "0"},
            {"tcp://10.0.0.7:4001", "10.0.0.7-4001"},
            {"/dev/serial/by-id/usb-FTDI_FT232R:if00 port", "usb-FTDI_FT232R-if00-port"}, {"", "projector"},
        };
        for (const auto &[device, id] : rows) {
            QCOMPARE(mqtt::idFromDevice(QString::fromLatin1(device)), QString::fromLatin1(id));
            QVERIFY(mqtt::isId(QString::fromLatin1(id)));
        }
    }

    // The state each status query's reply gives: the power status's rows as far as the
    // bridge tells them apart, and replies that are none.
    void states()
    {
        const std::tuple<const char *, const char *, const char *> rows[] = {
            {"CR0", "00\r", "power=on|power/text=Power ON|fault=none|problem=OFF"},
            {"CR0", "80\r", "power=off|power/text=Stand by|fault=none|problem=OFF"},
            {"CR0", "40\r", "power=warming|power/text=Count down|fault=none|problem=OFF"},
            {"CR0", "20\r", "power=cooling|power/text=Cooling down|fault=none|problem=OFF"},
            {"CR0", "10\r", "power=fault|power/text=Power Fail|fault=Power Fail|problem=ON"},
            {"CR0", "08\r", "power=on|power/text=Temperature Warning|fault=Temperature Warning|problem=ON"},
            {"CR0", "28\r", "power=cooling|power/text=Temperature Warning & cooling down|fault=Temperature Warning & cooling down|problem=ON"},
            {"CR0", "21\r", "power=fault|power/text=Cooling down (All Lamp FAIL)|fault=Cooling down (All Lamp FAIL)|problem=ON"},
            {"CR0", "99\r", ""}, {"CR0", "", ""}, {"CR1", "1\r", "input=PC1"}, {"CR1", "4\r", "input=Input mode 4"}, {"CR1", "", ""},
            {"CRA", "01\r", "mute/video=ON|mute/audio=OFF"}, {"CRA", "02\r", "mute/video=OFF|mute/audio=ON"},
            {"CRA", "FF\r", "mute/video=OFF|mute/audio=OFF"}, {"CRA", "04\r", ""}, {"CR3", "01234\r", "lamp/hours=1234"},
            {"CR3", "0A234\r", ""}, {"CR7", "03\r", "lamp/mode=No1,2 ON  : 2 Lamp mode"}, {"CR7", "33\r", ""},
            {"CR6", "032.5  41.0 038.5\r", "temperature/1=32.5|temperature/2=41|temperature/3=38.5"},
            {"CR6", "?\r", ""},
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

    // A command's outcome tells the reply's characters: an ACK by name, no closing CR.
    void replyPayload()
    {
        QCOMPARE(mqtt::replyPayload("orva/p1/power/set", "ON", "\x06", QString()),
                 QByteArray(R"({"payload":"ON","reply":"ACK","topic":"orva/p1/power/set"})"));
        QCOMPARE(mqtt::replyPayload("orva/p1/command/set", "status", "80\r", "Stand by"),
                 QByteArray(R"({"payload":"status","reply":"80","status":"Stand by","topic":"orva/p1/command/set"})"));
    }

    // Home Assistant's discovery: a projector's entities, each with its unique id, the
    // one device and the availability topic, and its keys as Home Assistant documents
    // them (a '.' in the id becomes '_' where Home Assistant takes no '.').
    void discovery_data()
    {
        QTest::addColumn<QString>("keys");  // what is not common to all, as compact JSON
        const auto row = [](const char *entity, const char *keys) { QTest::newRow(entity) << QString::fromUtf8(keys); };
        row("switch/power", R"({"command_topic":"orva/lab.2/power/set","icon":"mdi:projector","name":"Power","payload_off":"OFF",)"
                            R"("payload_on":"ON","state_off":"OFF","state_on":"ON","state_topic":"orva/lab.2/power",)"
                            R"("value_template":"{{ 'ON' if value in ('on', 'warming') else 'OFF' }}"})");
        row("select/input", R"({"command_topic":"orva/lab.2/input/set","name":"Input","options":["PC1","PC2","Video"],)"
                            R"("state_topic":"orva/lab.2/input"})");
        row("switch/video_mute", R"({"command_topic":"orva/lab.2/mute/set","name":"Video mute","payload_off":"VIDEO OFF",)"
                                 R"("payload_on":"VIDEO ON","state_off":"OFF","state_on":"ON","state_topic":"orva/lab.2/mute/video"})");
        row("switch/audio_mute", R"({"command_topic":"orva/lab.2/mute/set","name":"Audio mute","payload_off":"AUDIO OFF",)"
                                 R"("payload_on":"AUDIO ON","state_off":"OFF","state_on":"ON","state_topic":"orva/lab.2/mute/audio"})");
        row("sensor/power_state", R"({"device_class":"enum","name":"Power state","options":["on","off","warming","cooling","fault"],)"
                                  R"("state_topic":"orva/lab.2/power"})");
        // Texts: no device class, no unit (either would make Home Assistant take them for numbers).
        row("sensor/power_status", R"({"name":"Power status","state_topic":"orva/lab.2/power/text"})");
        row("sensor/status", R"({"name":"Status","state_topic":"orva/lab.2/status"})");
        row("sensor/fault", R"({"entity_category":"diagnostic","name":"Fault","state_topic":"orva/lab.2/fault"})");
        row("sensor/lamp_mode", R"({"entity_category":"diagnostic","name":"Lamp mode","state_topic":"orva/lab.2/lamp/mode"})");
        row("sensor/lamp_hours", R"({"device_class":"duration","entity_category":"diagnostic","name":"Lamp hours",)"
                                 R"("state_class":"total_increasing","state_topic":"orva/lab.2/lamp/hours","unit_of_measurement":"h"})");
        for (const char *n : {"1", "2", "3"})
            QTest::newRow(qPrintable(QStringLiteral("sensor/temperature_%1").arg(QLatin1String(n))))
                << QStringLiteral(R"({"device_class":"temperature","entity_category":"diagnostic","name":"Temperature %1",)"
                                  R"("state_class":"measurement","state_topic":"orva/lab.2/temperature/%1","unit_of_measurement":"°C"})")
                       .arg(QLatin1String(n));
        row("binary_sensor/problem", R"({"device_class":"problem","name":"Problem","payload_off":"OFF","payload_on":"ON",)"
                                     R"("state_topic":"orva/lab.2/problem"})");
        for (const auto &[object, name, press] : {std::tuple{"picture_mode_stand", "Picture mode STAND", "picture-mode-stand"},
                 {"picture_mode_real", "Picture mode REAL", "picture-mode-real"}, {"picture_mode_cinema", "Picture mode CINEMA", "picture-mode-cinema"},
                 {"picture_mode_image1", "Picture mode IMAGE1", "picture-mode-image1"}, {"picture_mode_image2", "Picture mode IMAGE2", "picture-mode-image2"},
                 {"picture_mode_image3", "Picture mode IMAGE3", "picture-mode-image3"}, {"picture_mode_image4", "Picture mode IMAGE4", "picture-mode-image4"},
                 {"picture_mode_bboard", "Picture mode B.Board", "picture-mode-bboard"}, {"picture_mode_dynamic", "Picture mode Dynamic", "picture-mode-dynamic"},
                 {"query_status", "STATUS query", "status"}, {"query_mode", "MODE query", "mode"}, {"query_lamp_time", "L-TIME query", "lamp-time"},
                 {"query_setting", "SETTING query", "setting"}, {"query_temperature", "TEMP query", "temperature"}})
            QTest::newRow(qPrintable(QStringLiteral("button/%1").arg(QLatin1String(object))))
                << QStringLiteral(R"({"command_topic":"orva/lab.2/command/set","name":"%1","payload_press":"%2"})").arg(name, press);
    }
    void discovery()
    {
        QFETCH(QString, keys);
        const QString entity = QString::fromLatin1(QTest::currentDataTag());
        const QString topic = QStringLiteral("homeassistant/%1/orva_lab_2/%2/config").arg(entity.section(u'/', 0, 0), entity.section(u'/', 1));
        const std::vector<mqtt::Message> all = mqtt::discovery(QStringLiteral("lab.2"), QStringLiteral("Lab"), QStringLiteral("1.40"));
        QCOMPARE(all.size(), size_t(28));
        const auto found = std::find_if(all.begin(), all.end(), [&](const mqtt::Message &m) { return m.topic == topic; });
        QVERIFY2(found != all.end(), qPrintable(topic));
        QJsonObject c = QJsonDocument::fromJson(found->payload).object();
        QCOMPARE(c.take(QStringLiteral("unique_id")).toString(), QStringLiteral("orva_lab_2_") + entity.section(u'/', 1));
        const auto take = [&c](const char *key) { return QJsonDocument(c.take(QLatin1String(key)).toObject()).toJson(QJsonDocument::Compact); };
        QCOMPARE(QJsonDocument(c.take(QStringLiteral("availability")).toArray()).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"topic":"orva/lab.2/availability"}])"));
        QCOMPARE(take("device"), QByteArray(R"({"identifiers":["orva_lab_2"],"manufacturer":"ORVA","model":"TK58R","name":"Lab","sw_version":"1.40"})"));
        QCOMPARE(take("origin"), QByteArray(R"({"name":"orva-bridge","sw_version":"1.40"})"));
        QCOMPARE(QString::fromUtf8(QJsonDocument(c).toJson(QJsonDocument::Compact)), keys);
        // Removed: the same topic, empty.
        const std::vector<mqtt::Message> removal = mqtt::discoveryRemoval(QStringLiteral("lab.2"));
        QVERIFY(std::any_of(removal.begin(), removal.end(), [&](const mqtt::Message &m) { return m.topic == topic && m.payload.isEmpty(); }));
        QCOMPARE(removal.size(), all.size());
    }

    void projectorList()
    {
        QCOMPARE(mqtt::projectorList({QStringLiteral("a"), QStringLiteral("b.2")}), QByteArray(R"(["a","b.2"])"));
        QCOMPARE(mqtt::readProjectorList(R"(["a","b.2"])"), (QStringList{"a", "b.2"}));
        // What is no id of a projector is never read as one: "#" would clear a whole tree.
        QCOMPARE(mqtt::readProjectorList(R"(["#","a/b","+","a b",3,null,"ok"])"), QStringList{"ok"});
        QCOMPARE(mqtt::readProjectorList("not json"), QStringList());
        QCOMPARE(mqtt::readProjectorList(""), QStringList());
    }

    // The MQTT settings of the configuration file, and what is refused.
    void settings()
    {
        const std::pair<const char *, const char *> rows[] = {  // the [bridge] lines, and the error ("": accepted)
            {"", ""},
            {"mqtt = mqtt://127.0.0.1:1883", ""},
            {"mqtt = mqtts://broker\nmqtt-ca-file = /etc/ca.pem\nmqtt-user = orva\nmqtt-password-file = /etc/pw\nmqtt-id = hall\npoll = 3600\n"
             "mqtt-send = yes", ""},
            {"mqtt = tcp://broker", "the broker is mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"tcp://broker\": the scheme is mqtt or mqtts"},
            {"mqtt = mqtt://b\npoll = 1", ""},
            {"mqtt = mqtt://b\npoll = 0", "poll is 1 to 3600 seconds, not 0"},
            {"mqtt = mqtt://b\npoll = 3601", "poll is 1 to 3600 seconds, not 3601"},
            {"poll = often", "CONFIG: [bridge] poll: takes a number"},
            {"mqtt-send = maybe", "CONFIG: [bridge] mqtt-send: takes true or false"},
            {"mqtt = mqtt://b\nmqtt-password-file = /etc/pw", "mqtt-password-file needs mqtt-user"},
            {"mqtt-user = orva", "the MQTT settings need mqtt, the broker"},
            {"mqtt = mqtt://b\nmqtt-id = a/b", "mqtt-id is letters, digits, '.', '_' and '-', not \"a/b\""},
            {"mqtt-server = mqtt://b", "CONFIG: [bridge] mqtt-server: no such setting (listen, log, no-password, max-connections, "
                                       "mqtt, mqtt-ca-file, mqtt-user, mqtt-password-file, mqtt-id, poll, mqtt-send)"},
        };
        for (const auto &[bridgeLines, error] : rows) {
            const QTemporaryDir dir;
            const QString path = written(dir, QByteArray("[bridge]\n") + bridgeLines + "\n[p1]\ndevice = /dev/null\npjlink = 0\nraw = 4999\n");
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
        const QString path = written(dir, "[bridge]\nmqtt = mqtts://broker:9999\nmqtt-ca-file = /etc/ca.pem\nmqtt-user = orva\nmqtt-password-file = "
                                          "/etc/pw\nmqtt-id = hall\npoll = 30\nmqtt-send = on\n[left]\ndevice = /dev/ttyUSB0\npjlink = 0\n");
        bridge::BridgeSettings settings;
        QCOMPARE(bridge::readConfig(path, QStringLiteral("/dev/ttyS0"), settings), QString());
        const bridge::MqttSettings &m = settings.mqtt;
        QCOMPARE((QStringList{m.url, m.caFile, m.user, m.passwordFile, m.bridgeId, QString::number(m.pollSeconds), m.allowSend ? "yes" : "no"}),
                 (QStringList{"mqtts://broker:9999", "/etc/ca.pem", "orva", "/etc/pw", "hall", "30", "yes"}));
        // With a broker, a projector needs no listener.
        QCOMPARE(bridge::checkSettings(settings), QString());
        settings.mqtt = bridge::MqttSettings();
        QCOMPARE(bridge::checkSettings(settings), QStringLiteral("projector left has neither a PJLink port nor a raw port (nor MQTT)"));
        // An id given on the command line names topics: no wildcard, no level.
        settings.mqtt.url = QStringLiteral("mqtt://b");
        settings.projectors[0].id = QStringLiteral("hall/left");
        QCOMPARE(bridge::checkSettings(settings), QStringLiteral("projector hall/left: an id is letters, digits, '.', '_' and '-'"));
        // The defaults.
        QCOMPARE(bridge::MqttSettings().pollSeconds, 10);
        QVERIFY(!bridge::MqttSettings().allowSend);
    }
};

QTEST_GUILESS_MAIN(TestMqttTopics)
#include "tst_mqtt_topics.moc"
