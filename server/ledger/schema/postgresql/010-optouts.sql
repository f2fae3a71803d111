-- The numbers that asked to receive no more messages: from one account, or from every account (an
-- empty account); since when, and the incoming message that asked (0: the operator).
CREATE TABLE optouts (
    number TEXT NOT NULL,
    account TEXT NOT NULL,
    since BIGINT NOT NULL,
    inbound_id BIGINT NOT NULL,
    PRIMARY KEY (number, account)
);
