// Runs one Neo4j community server inside this JVM, for the tests and for local use: HTTP on a
// loopback port, Bolt on a second loopback port when one is given (off otherwise), auth on with the user "neo4j" and the password given, data in the
// folder given (throw-away for the tests). Writes the HTTP port to <home>/http.port once the
// server answers, and stops on SIGTERM or, so that a run cut short leaves nothing behind,
// after a lifetime in seconds (0 keeps it running until stopped).
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

import org.neo4j.cli.ExecutionContext;
import org.neo4j.commandline.admin.security.SetInitialPasswordCommand;
import org.neo4j.server.CommunityBootstrapper;
import org.neo4j.server.NeoBootstrapper;
import picocli.CommandLine;

public final class Neo4jLauncher {
    public static void main(String[] args) throws Exception {
        if (args.length < 3) {
            System.err.println("usage: Neo4jLauncher <home folder> <http port> <password> [lifetime seconds] [bolt port]");
            System.exit(2);
        }
        Path home = Paths.get(args[0]).toAbsolutePath();
        String port = args[1];
        String password = args[2];
        long lifetime = args.length > 3 ? Long.parseLong(args[3]) : 0;
        String boltPort = args.length > 4 ? args[4] : "0";
        Path conf = home.resolve("conf");
        Files.createDirectories(conf);
        Files.createDirectories(home.resolve("data"));
        Files.createDirectories(home.resolve("logs"));
        Files.createDirectories(home.resolve("plugins"));
        Map<String, String> settings = new LinkedHashMap<>();
        settings.put("server.directories.data", home.resolve("data").toString());
        settings.put("server.directories.logs", home.resolve("logs").toString());
        // Procedure plug-ins (APOC core, which the LlamaIndex graph store calls) from a shared folder.
        String plugins = System.getProperty("qavo.neo4j.plugins", home.resolve("plugins").toString());
        settings.put("server.directories.plugins", plugins);
        settings.put("dbms.security.procedures.unrestricted", "apoc.*");
        settings.put("server.default_listen_address", "127.0.0.1");
        settings.put("server.http.enabled", "true");
        settings.put("server.http.listen_address", "127.0.0.1:" + port);
        settings.put("server.https.enabled", "false");
        if (boltPort.equals("0")) {
            settings.put("server.bolt.enabled", "false");
        } else {
            settings.put("server.bolt.enabled", "true");
            settings.put("server.bolt.listen_address", "127.0.0.1:" + boltPort);
            settings.put("server.bolt.tls_level", "DISABLED");
        }
        settings.put("dbms.security.auth_enabled", "true");
        settings.put("dbms.usage_report.enabled", "false");
        settings.put("server.memory.pagecache.size", "64m");
        settings.put("db.tx_log.rotation.retention_policy", "1 files");
        settings.put("server.jvm.additional", "-XX:+UseSerialGC");
        StringBuilder text = new StringBuilder();
        for (Map.Entry<String, String> e : settings.entrySet()) {
            if (!e.getKey().equals("server.jvm.additional")) text.append(e.getKey()).append('=').append(e.getValue()).append('\n');
        }
        Files.write(conf.resolve("neo4j.conf"), text.toString().getBytes(StandardCharsets.UTF_8));

        // The initial password is set before the first start, as neo4j-admin does it.
        if (!Files.exists(home.resolve("data").resolve("dbms").resolve("auth.ini"))
            && !Files.exists(home.resolve("data").resolve("databases").resolve("system"))) {
            int rc = new CommandLine(new SetInitialPasswordCommand(new ExecutionContext(home, conf))).execute(password);
            if (rc != 0) {
                System.err.println("Neo4jLauncher: setting the initial password failed");
                System.exit(1);
            }
        }

        NeoBootstrapper server = new CommunityBootstrapper();
        CountDownLatch stop = new CountDownLatch(1);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            if (server.isRunning()) server.stop();
            stop.countDown();
        }));
        int rc = server.start(home, conf.resolve("neo4j.conf"), Map.of(), false, true);
        if (rc != 0) {
            System.err.println("Neo4jLauncher: the server did not start (code " + rc + ")");
            System.exit(1);
        }
        Path tmp = home.resolve("http.port.tmp");
        Files.write(tmp, port.getBytes(StandardCharsets.US_ASCII));
        Files.move(tmp, home.resolve("http.port"), java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        System.out.println("Neo4jLauncher: serving HTTP on 127.0.0.1:" + port);
        if (lifetime > 0) {
            if (!stop.await(lifetime, TimeUnit.SECONDS)) System.exit(0);
        } else {
            stop.await();
        }
    }
}
