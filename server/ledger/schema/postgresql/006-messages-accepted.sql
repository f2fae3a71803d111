CREATE INDEX messages_accepted ON messages (accepted);
