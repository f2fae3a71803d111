-- Every incoming message, with what the gateway did with it (action: reply, stop, start or help;
-- account: the one it concerns, empty for every account; answered: a confirmation was queued).
CREATE TABLE inbound (
    id BIGSERIAL PRIMARY KEY,
    received BIGINT NOT NULL,
    sender TEXT NOT NULL,
    receiver TEXT NOT NULL,
    body TEXT NOT NULL,
    sent BIGINT NOT NULL,
    action TEXT NOT NULL,
    account TEXT NOT NULL,
    answered INTEGER NOT NULL,
    suppressed INTEGER NOT NULL
);
