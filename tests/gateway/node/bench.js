// Through the npm package mysql, one query after another on one connection:
// point SELECTs by id (mode point, the default), ranges of 10 ids (mode
// range: WHERE id BETWEEN n AND n+9), or one SELECT * of the whole table
// (mode all: prints "<rows> <seconds to the first row> <seconds to the last>").
// Else prints "<queries> <seconds> <queries per second>"; seed varies the ids.
// Usage: node bench.js <host> <port> <database> <table> <rows> <queries> [mode] [seed]
'use strict';
const mysql = require('mysql');
const [host, port, database, table, rows, queries, mode = 'point', firstSeed = '12345'] = process.argv.slice(2);
const connection = mysql.createConnection({host, port: Number(port), user: 'zil', password: 'secret', database});
const total = Number(queries);
let done = 0;
let seed = Number(firstSeed);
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
  const id = next();
  const sql = mode === 'range' ? `SELECT * FROM ${table} WHERE id BETWEEN ${id} AND ${id + 9}`
                               : `SELECT * FROM ${table} WHERE id=${id}`;
  connection.query(sql, (err, result) => {
    if (err || result.length !== (mode === 'range' ? Math.min(10, Number(rows) - id + 1) : 1)) {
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
  if (mode !== 'all') return one();
  // The whole table, row by row as it arrives.
  let count = 0;
  let first = 0;
  const begin = process.hrtime.bigint();
  connection.query(`SELECT * FROM ${table}`)
    .on('error', (e) => {
      console.error('query failed', e.message);
      process.exit(1);
    })
    .on('result', () => {
      if (count++ === 0) first = Number(process.hrtime.bigint() - begin) / 1e9;
    })
    .on('end', () => {
      const last = Number(process.hrtime.bigint() - begin) / 1e9;
      console.log(`${count} ${first.toFixed(3)} ${last.toFixed(3)}`);
      connection.end();
    });
});
