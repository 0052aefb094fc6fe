-- AI providers end to end: an "openai" provider served by the provider-host program found beside the shell, its
-- health, a text search embedded through it, ASK AI refusals, and the provider statements' refusals.
login quorvane,tolvibe;
CREATE AI PROVIDER remote TYPE 'OpenAI' ENDPOINT 'Default' MODEL 'text-model' CREDENTIAL 'KEY_1' TIMEOUT 10;
CREATE AI PROVIDER remote TYPE 'openai' ENDPOINT 'default' MODEL 'text-model' CREDENTIAL 'KEY_1';
CREATE AI PROVIDER bad TYPE 'local' ENDPOINT 'default' MODEL 'm';
CREATE AI PROVIDER bad TYPE 'openai' ENDPOINT 'https://example' MODEL 'm' CREDENTIAL 'K';
CREATE AI PROVIDER bad TYPE 'deterministic' ENDPOINT 'default' MODEL 'm' CREDENTIAL 'K';
CREATE AI PROVIDER bad TYPE 'deterministic' ENDPOINT 'default' MODEL 'm' TIMEOUT 10s;
SHOW AI PROVIDER remote;
SHOW AI PROVIDER nothere;
create table src (k char(8), body char(40));
insert into src (k, body) values ('a', 'alpha text');
CREATE AI TABLE notes DIM 4 METRIC L2 FOR TABLE src KEY k TEXT (body) PROVIDER remote CHUNK TOKENS 8 OVERLAP 2;
INSERT VECTOR INTO notes ID 1 VALUES [1, 0, 0, 0] SOURCE_KEY 'a';
INSERT VECTOR INTO notes ID 2 VALUES [0, 1, 0, 0] SOURCE_KEY 'zz';
SEARCH AI notes TEXT 'abc' TOP 2;
-- The nearest vector's key names no row: nothing to answer from, and the generator is never asked.
ASK AI USING notes QUESTION 'abc' TOP 1 GENERATOR remote WITH SOURCES;
ASK AI USING notes QUESTION 'abc' TOP 33 GENERATOR remote WITH SOURCES;
ASK AI USING notes QUESTION 'where is TOP 1 GENERATOR remote WITH SOURCES';
DROP AI PROVIDER remote;
DROP AI TABLE notes;
DROP AI PROVIDER remote;
SHOW AI PROVIDER remote;
