-- SYNC AI TABLE end to end: a source table's rows become jobs and vectors, an unchanged row is skipped, an edited
-- row runs again (its old job goes STALE), a row without text fails the run, and the refusals of the three statements.
login quorvane,tolvibe;
create table src (k char(8), body char(60), title char(20));
insert into src values ('K1', 'the quick brown fox jumps over the lazy dog', 'first');
insert into src values ('K2', 'alpha beta gamma delta epsilon zeta eta theta', 'second');
insert into src values ('', 'a row without a key', 'none');
CREATE AI PROVIDER det TYPE 'deterministic' ENDPOINT 'default' MODEL 'm1';
CREATE AI TABLE notes DIM 4 METRIC COSINE PROVIDER det CHUNK TOKENS 4 OVERLAP 1 FOR TABLE src KEY k TEXT (body, title);
SHOW AI JOBS FOR notes;
SYNC AI TABLE notes;
SYNC AI TABLE notes;
update src set body = 'changed text' where k = 'K1';
SYNC AI TABLE notes WHERE k = 'K1';
SHOW AI JOBS FOR notes;
insert into src values ('K3', '', '');
SYNC AI TABLE notes;
RETRY AI JOB 1;
RETRY AI JOB 0;
RETRY AI JOB 12x;
SYNC AI TABLE notes WHERE title = 'x';
SYNC AI TABLE nothere;
SHOW AI JOBS FOR nothere;
