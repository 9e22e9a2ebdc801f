// Runs one OpenSearch node inside this JVM, with its modules and the k-NN plugin loaded from
// the class path, for the tests: single node, loopback only, security off, data in the
// folder given. Writes the HTTP port to <home>/http.port once the node answers, and stops on
// SIGTERM or, so that a test run cut short leaves nothing behind, after a lifetime in seconds.
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collection;
import java.util.List;
import java.util.concurrent.CountDownLatch;

import org.opensearch.common.settings.Settings;
import org.opensearch.env.Environment;
import org.opensearch.http.HttpServerTransport;
import org.opensearch.node.InternalSettingsPreparer;
import org.opensearch.node.Node;
import org.opensearch.plugins.Plugin;

public final class OpenSearchLauncher {
    static final class ClasspathNode extends Node {
        ClasspathNode(Environment env, Collection<Class<? extends Plugin>> plugins) {
            super(env, plugins, true);
        }
    }

    @SuppressWarnings("unchecked")
    static Class<? extends Plugin> plugin(String name) throws ClassNotFoundException {
        return (Class<? extends Plugin>) Class.forName(name);
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 1) {
            System.err.println("usage: OpenSearchLauncher <home folder> [port] [lifetime seconds]");
            System.exit(2);
        }
        Path home = Paths.get(args[0]).toAbsolutePath();
        String port = args.length > 1 ? args[1] : "0";
        long lifetime = args.length > 2 ? Long.parseLong(args[2]) : 3600;
        Files.createDirectories(home.resolve("config"));
        Files.createDirectories(home.resolve("data"));
        Files.createDirectories(home.resolve("logs"));
        Settings settings = Settings.builder()
            .put("path.home", home.toString())
            .put("path.data", home.resolve("data").toString())
            .put("path.logs", home.resolve("logs").toString())
            .put("cluster.name", "qavo-test")
            .put("node.name", "qavo-test-node")
            .put("discovery.type", "single-node")
            .put("network.host", "127.0.0.1")
            .put("http.port", port)
            .put("transport.port", "0")
            .put("http.type", "netty4")
            .put("transport.type", "netty4")
            .put("action.auto_create_index", "true")
            .put("cluster.routing.allocation.disk.threshold_enabled", "false")
            .put("indices.breaker.total.use_real_memory", "false")
            .build();
        Environment env = InternalSettingsPreparer.prepareEnvironment(settings, java.util.Map.of(), home.resolve("config"),
                                                                      () -> "qavo-test-node");
        List<Class<? extends Plugin>> plugins = new ArrayList<>();
        plugins.add(plugin("org.opensearch.transport.Netty4Plugin"));
        plugins.add(plugin("org.opensearch.painless.PainlessPlugin"));
        plugins.add(plugin("org.opensearch.index.reindex.ReindexPlugin"));
        plugins.add(plugin("org.opensearch.knn.plugin.KNNPlugin"));
        Node node = new ClasspathNode(env, plugins);
        CountDownLatch stop = new CountDownLatch(1);
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            try {
                node.close();
            } catch (Exception e) {
                e.printStackTrace();
            }
        }));
        node.start();
        int bound = node.injector().getInstance(HttpServerTransport.class).boundAddress().publishAddress().getPort();
        Path portFile = home.resolve("http.port");
        Path tmp = home.resolve("http.port.tmp");
        Files.write(tmp, Integer.toString(bound).getBytes(StandardCharsets.US_ASCII));
        Files.move(tmp, portFile, java.nio.file.StandardCopyOption.ATOMIC_MOVE);
        System.out.println("OpenSearch listening on 127.0.0.1:" + bound);
        System.out.flush();
        stop.await(lifetime, java.util.concurrent.TimeUnit.SECONDS);
        System.err.println("OpenSearch: lifetime over, stopping");
        System.exit(0);
    }
}
