-- AI tables end to end: CREATE AI TABLE, INSERT VECTOR, SEARCH AI by vector and by text, DROP AI TABLE, inside
-- and outside an AI transaction (COMMIT, ROLLBACK, and LOGOUT discarding staged vectors), and the refusals.
login quorvane,tolvibe;
SHOW AI HELP;
CREATE AI TABLE docs DIM 3 METRIC L2;
CREATE AI TABLE docs DIM 3 METRIC L2;
CREATE AI TABLE ../x DIM 3 METRIC L2;
CREATE AI TABLE bad DIM 0 METRIC L2;
CREATE AI TABLE bad DIM 3 METRIC EUCLID;
CREATE AI TABLE bad METRIC L2;
create ai table lower DIM 3 METRIC L2;
INSERT VECTOR INTO docs ID 1 VALUES [1, 0, 0] META 'color=red';
INSERT VECTOR INTO docs ID 2 VALUES [0, 1, 0] SOURCE_KEY 'k 2' META color=blue;
INSERT VECTOR INTO docs ID 3 VALUES [0,0,1] SOURCE_KEY k3;
INSERT VECTOR INTO docs ID 3 VALUES [0,0,1];
INSERT VECTOR INTO docs ID 4 VALUES [1, 2];
INSERT VECTOR INTO docs ID 4 VALUES [];
INSERT VECTOR INTO docs ID 4 VALUES [1;2;3];
INSERT VECTOR INTO ../x ID 1 VALUES [1, 2, 3];
INSERT VECTOR INTO nothere ID 1 VALUES [1, 2, 3];
SEARCH AI docs QUERY [1, 0.5, 0] TOP 2;
SEARCH AI docs QUERY [1, 0.5, 0] TOP 3 METRIC dot WHERE color=blue;
SEARCH AI docs QUERY [1, 0.5, 0] TOP 0;
SEARCH AI docs QUERY [1, 0.5] TOP 2;
SEARCH AI docs TEXT 'abc' TOP 2;
SEARCH AI docs QUERY [1, 0, 0] TEXT 'abc' TOP 2;
SEARCH AI ../x QUERY [1, 0, 0] TOP 2;
search ai docs QUERY [1, 0, 0] TOP 2;
-- Staged vectors: the session sees them, ROLLBACK discards them, COMMIT keeps them.
BEGIN AI TRANSACTION;
INSERT VECTOR INTO docs ID 10 VALUES [5, 5, 5];
SEARCH AI docs QUERY [5, 5, 5] TOP 1;
rollback;
SEARCH AI docs QUERY [5, 5, 5] TOP 1;
BEGIN AI TRANSACTION;
INSERT VECTOR INTO docs ID 11 VALUES [4, 4, 4];
commit;
SEARCH AI docs QUERY [5, 5, 5] TOP 1;
-- LOGOUT ends the session's AI transaction without keeping its vectors.
BEGIN AI TRANSACTION;
INSERT VECTOR INTO docs ID 12 VALUES [5, 5, 5];
logout;
login quorvane,tolvibe;
SEARCH AI docs QUERY [5, 5, 5] TOP 1;
-- A text search embeds through the AI table's provider.
CREATE AI PROVIDER det TYPE 'deterministic' ENDPOINT 'default' MODEL 'm1';
CREATE AI TABLE notes DIM 4 METRIC COSINE PROVIDER det CHUNK TOKENS 64 OVERLAP 8;
INSERT VECTOR INTO notes ID 1 VALUES [1, 1, 1, 1] META 'doc=one';
SEARCH AI notes TEXT 'abc' TOP 1 INTO TEMP found;
select * from found;
DROP AI PROVIDER det;
DROP AI TABLE notes;
DROP AI PROVIDER det;
DROP AI TABLE docs;
DROP AI TABLE docs;
DROP AI TABLE ../x;
SHOW AI STATUS docs;
LIST AI TABLE;
