// The MQTT broker aedes for the broker tests: listens on a free port of
// 127.0.0.1 and prints "listening on PORT" once it does. Its one argument is
// JSON: {"NAME": {"password": "...", "refused_level": "LEVEL"}, ...}, the
// users it accepts; a publish or a subscription of a user's on a topic with a
// level named its refused_level closes that client's connection, as a broker
// whose permissions refuse the topic does. Retained messages live in memory.
'use strict';
const net = require('net');
const aedes = require('aedes')();

const users = JSON.parse(process.argv[2]);
const refused = (client, topic) => {
    const level = users[client.user].refused_level;
    return level !== undefined && topic.split('/').includes(level);
};

aedes.authenticate = (client, user, password, done) => {
    const known = users[user];
    const accepted = known !== undefined && password !== undefined &&
        password.toString() === known.password;
    if (accepted) {
        client.user = user;
    }
    done(null, accepted);
};
aedes.authorizePublish = (client, packet, done) =>
    done(refused(client, packet.topic) ? new Error('topic refused') : null);
aedes.authorizeSubscribe = (client, subscription, done) =>
    done(refused(client, subscription.topic) ? new Error('topic refused') : null, subscription);

const server = net.createServer(aedes.handle);
server.listen(0, '127.0.0.1', () => console.log('listening on ' + server.address().port));
