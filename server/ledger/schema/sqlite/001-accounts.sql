CREATE TABLE accounts (
    name TEXT PRIMARY KEY,
    password_hash TEXT NOT NULL,
    credits BIGINT NOT NULL CHECK (credits >= 0),
    created BIGINT NOT NULL
);
