CREATE TABLE messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account TEXT NOT NULL,
    sender TEXT NOT NULL,
    kind TEXT NOT NULL,
    body TEXT NOT NULL,
    coding TEXT NOT NULL,
    parts INTEGER NOT NULL,
    accepted BIGINT NOT NULL
);
