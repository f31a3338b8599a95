// Point SELECTs by id through the npm package mysql, one after another on
// one connection; prints "<queries> <seconds> <queries per second>".
// Usage: node bench.js <host> <port> <database> <table> <rows> <queries>
'use strict';
const mysql = require('mysql');
const [host, port, database, table, rows, queries] = process.argv.slice(2);
const connection = mysql.createConnection({host, port: Number(port), user: 'zil', password: 'secret', database});
const total = Number(queries);
let done = 0;
let seed = 12345;
function next() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return 1 + (seed % Number(rows));
}
const start = process.hrtime.bigint();
function one() {
  if (done === total) {
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(`${total} ${seconds.toFixed(3)} ${(total / seconds).toFixed(0)}`);
    connection.end();
    return;
  }
  connection.query(`SELECT * FROM ${table} WHERE id=${next()}`, (err, result) => {
    if (err || result.length !== 1) {
      console.error('query failed', err ? err.message : `rows: ${result.length}`);
      process.exit(1);
    }
    ++done;
    one();
  });
}
connection.connect((err) => {
  if (err) {
    console.error('connect failed', err.message);
    process.exit(1);
  }
  one();
});
