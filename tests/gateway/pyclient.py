# Runs statements through a Python MySQL connector and prints one JSON line
# per statement, as tests/gateway/node/client.js does; then pings, selects
# the database again and reads DATABASE().
# A refused login prints one JSON line with the error.
# Usage: python3 pyclient.py <pymysql|MySQLdb> <port> <statements.json> <database> [user password]
import importlib
import json
import sys


def show(value):
    print(json.dumps(value, separators=(",", ":"), default=str))


module = importlib.import_module(sys.argv[1])
statements = json.load(open(sys.argv[3], encoding="utf-8"))
user, password = (sys.argv[5], sys.argv[6]) if len(sys.argv) > 6 else ("zil", "secret")
try:
    connection = module.connect(host="127.0.0.1", port=int(sys.argv[2]), user=user, passwd=password,
                                db=sys.argv[4], connect_timeout=10)
except module.Error as error:
    show({"error": error.args[0], "message": error.args[1]})
    sys.exit(0)
cursor = connection.cursor()
for sql in statements:
    try:
        cursor.execute(sql)
        if cursor.description is None:
            show({"ok": True})
        else:
            show({"fields": [d[0] for d in cursor.description], "rows": [list(r) for r in cursor.fetchall()]})
    except module.Error as error:
        show({"error": error.args[0], "message": error.args[1]})
connection.ping()
connection.select_db(sys.argv[4])
cursor.execute("select DATABASE()")
show({"database": cursor.fetchone()[0]})
connection.close()
