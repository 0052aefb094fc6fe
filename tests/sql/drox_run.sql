run drox 'ok.drx';
run drox 'bad.drx';
run drox 'nomain.drx';
run drox 'missing.drx';
run drox '../default/storedproc/ok.drx';
logout;
run drox 'ok.drx';
