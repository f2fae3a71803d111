CREATE INDEX recipients_message ON recipients (message_id);
