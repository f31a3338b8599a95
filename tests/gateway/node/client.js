// Runs statements through the npm package mysql and prints one JSON line per
// statement: {"rows":[[...],...],"fields":[...]}, {"ok":true} (with
// "affected":<rows> when a statement changed rows) or
// {"error":<errno>,"message":"..."}; a lost connection prints {"closed":"..."}
// and ends. Values come back as the texts the server sent (null for NULL).
// Usage: node client.js <host> <port> <statements.json> [database]
// The environment's MYSQL_PACKAGE names the npm package (mysql or mysql2).
'use strict';
const mysql = require(process.env.MYSQL_PACKAGE || 'mysql');
const fs = require('fs');

const [host, port, file, database] = process.argv.slice(2);
const statements = JSON.parse(fs.readFileSync(file, 'utf8'));
const connection = mysql.createConnection({
  host, port: Number(port), user: 'zil', password: 'secret', database: database || undefined,
  connectTimeout: 10000, typeCast: (field) => field.string(),
});

function run(i) {
  if (i >= statements.length) {
    connection.end(() => process.exit(0));
    return;
  }
  connection.query({sql: statements[i], timeout: 20000}, (err, rows, fields) => {
    if (err && (err.fatal || err.code === 'PROTOCOL_SEQUENCE_TIMEOUT')) {
      console.log(JSON.stringify({closed: String(err.code)}));
      process.exit(0);
    }
    if (err) console.log(JSON.stringify({error: err.errno, message: err.sqlMessage}));
    else if (Array.isArray(rows)) console.log(JSON.stringify({fields: (fields || []).map((f) => f.name), rows: rows.map((r) => Object.values(r))}));
    else console.log(JSON.stringify(rows && rows.affectedRows ? {ok: true, affected: rows.affectedRows} : {ok: true}));
    run(i + 1);
  });
}

connection.connect((err) => {
  if (err) {
    console.log(JSON.stringify({connectError: String(err.code || err.message)}));
    process.exit(0);
  }
  run(0);
});
