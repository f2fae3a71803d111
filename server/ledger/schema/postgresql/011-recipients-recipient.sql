CREATE INDEX recipients_recipient ON recipients (recipient);
