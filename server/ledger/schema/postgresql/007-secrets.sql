-- The store's own secrets, such as the token of the delivery-report URL.
CREATE TABLE secrets (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
